#pragma once

#include "core/records/item.h"

#include <memory>
#include <unordered_map>
#include <vector>

// Copies of deck lists as they were when last written, kept while the lists stay
// unchanged: a write after an edit copies only the lists the edit changed.
class ListCopies {
public:
    std::shared_ptr<const ItemList> of(const std::shared_ptr<ItemList> &list);
    // The list's items were added, removed, replaced or reordered.
    void changed(const ItemList &list) { copies_.erase(&list); }

private:
    struct Copy {
        std::weak_ptr<const ItemList> list;  // an address reused by a new list is not this one
        std::shared_ptr<const ItemList> items;
    };
    std::unordered_map<const ItemList *, Copy> copies_;
    size_t prunedAt_ = 0;
};

// An item's subtree as it is now, in the form its JSON is written from. Cards are
// never changed once in a deck (an edit puts a new card in its place), so the snapshot
// holds the cards themselves; each deck's fields and list are copied. Taking one on the
// UI thread costs little, and the JSON is produced on a worker thread while the tree
// goes on changing.
class ItemSnapshot {
public:
    static ItemSnapshot of(const Item &item, ListCopies *copies = nullptr);
    QByteArray toJson() const;

private:
    struct DeckFields {
        QByteArray name;
        ItemId id;
        bool shuffle = false;
        bool hiddenByDefault = false;
        std::shared_ptr<const ItemList> items;
        std::vector<DeckFields> decks;  // the decks among the items, in order
    };

    static DeckFields fieldsOf(const Deck &deck, ListCopies *copies);
    static void write(QByteArray &out, const DeckFields &deck);
    static qsizetype textBytes(const DeckFields &deck);

    CardPtr card_;  // or
    DeckFields deck_;
};
