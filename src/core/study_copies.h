#pragma once

#include "card.h"

#include <QHash>
#include <QList>

// The working copies of a study's cards. The faces are taken when the study starts,
// but a card's copy, with its fresh identifier, is made only when it is first asked
// for: a study of a large deck starts without making a card for each of its cards.
class StudyCopies {
public:
    StudyCopies() = default;

    void reserve(qsizetype count) { faces_.reserve(count); }
    void append(const QNCard &card) { faces_.append({card.front, card.back, card.nextStudyTime}); }

    qsizetype size() const { return faces_.size(); }
    bool isEmpty() const { return faces_.isEmpty(); }
    // Stays valid until the copies are replaced.
    const QNCard &operator[](qsizetype i) const;

private:
    struct Faces {
        QByteArray front;
        QByteArray back;
        qint64 nextStudyTime;
    };
    QList<Faces> faces_;
    mutable QHash<qsizetype, QNCard> made_;
};
