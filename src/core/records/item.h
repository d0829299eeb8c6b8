#pragma once

#include "core/records/card.h"

#include <memory>
#include <variant>
#include <vector>

class Deck;
using DeckPtr = std::shared_ptr<Deck>;

// An entry of a deck's list: a card or a deck.
class Item {
public:
    Item(CardPtr card) : v_(std::move(card)) {}
    Item(DeckPtr deck) : v_(std::move(deck)) {}

    bool isDeck() const { return v_.index() == 1; }
    Deck *deck() const { return isDeck() ? std::get<DeckPtr>(v_).get() : nullptr; }
    QNCard *card() const { return isDeck() ? nullptr : std::get<CardPtr>(v_).get(); }
    const DeckPtr &deckPtr() const { return std::get<DeckPtr>(v_); }
    const CardPtr &cardPtr() const { return std::get<CardPtr>(v_); }
    const ItemId &uniqueId() const;
    // The record itself; two Items are the same entry when these are equal.
    const void *object() const { return isDeck() ? static_cast<const void *>(deck()) : card(); }

    QByteArray toJson() const;

private:
    std::variant<CardPtr, DeckPtr> v_;
};

using ItemList = std::vector<Item>;
