#pragma once

#include "core/records/card.h"

#include <QList>

#include <unordered_map>

// The working copies of a study's cards, each with a fresh identifier. A copy is
// made from its tree card when it is first asked for, so that a study of a large
// deck starts without making a card for each of its cards.
class StudyCopies {
public:
    StudyCopies() = default;
    explicit StudyCopies(QList<CardPtr> sources) : sources_(std::move(sources)) {}

    qsizetype size() const { return sources_.size(); }
    void append(CardPtr source) { sources_.append(std::move(source)); }
    bool isEmpty() const { return sources_.isEmpty(); }
    // Stays valid as long as these copies.
    const QNCard &operator[](qsizetype i) const;

private:
    QList<CardPtr> sources_;
    mutable std::unordered_map<qsizetype, QNCard> made_;
};
