#pragma once

#include "core/records/item.h"

#include <vector>

// Items are found by their identifier: selection, edits and studies act on every
// item that holds it. Two items of the tree must therefore never share one, even
// when the same deck comes in twice, from a file or from the exchange.

// The identifiers met so far. It refers to them where the items hold them, so
// those items must outlive it; a flat table, as start-up meets one per card.
class TakenIds {
public:
    // Adds the identifiers of every item under the deck.
    void addUnder(const Deck &deck);
    // Gives every item of the subtree (the item itself included) whose identifier
    // was met already, here or before, a fresh one, and adds them all. The content
    // stays as it is. Returns how many items were given a fresh identifier.
    qsizetype renew(const Item &item);

private:
    struct Slot {
        size_t hash = 0;
        const ItemId *id = nullptr;
    };

    void reserve(size_t count);
    void addUnder(const Item &item);
    qsizetype renewUnder(const Item &item);
    Slot &slotFor(const ItemId &id, size_t hash);
    bool insert(const ItemId &id);  // false when it is there already

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// A copy that shares no card or deck with the item; identifiers are kept.
Item copyWithOwnItems(const Item &item);
