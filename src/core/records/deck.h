#pragma once

#include "core/records/item.h"

#include <QString>

// A named, ordered list of cards and further decks.
class Deck {
public:
    // The list is taken over, not copied.
    explicit Deck(QString name = {}, bool shuffle = false, bool hidden = false, bool hiddenByDefault = false,
                  std::shared_ptr<ItemList> list = std::make_shared<ItemList>(), ItemId id = ItemId::generate())
        : name(std::move(name)), shuffle(shuffle), hidden(hidden), hiddenByDefault(hiddenByDefault),
          list(std::move(list)), uniqueId(std::move(id))
    {
    }

    // Same fields and the very same list object, with a fresh identifier.
    DeckPtr copy() const { return std::make_shared<Deck>(name, shuffle, hidden, hiddenByDefault, list); }

    QByteArray toJson() const;
    // Reads a deck object with everything under it; a missing or null key keeps its default.
    static Result<DeckPtr> fromJson(const QByteArray &json);

    QString name;
    bool shuffle = false;
    bool hidden = false;  // collapsed in the deck list now; not stored
    bool hiddenByDefault = false;
    std::shared_ptr<ItemList> list;
    ItemId uniqueId;
};

// Visits every card under the item, in order, collapsed decks included.
template<class Visit>
void forEachCard(const Item &item, const Visit &visit)
{
    if (QNCard *card = item.card()) {
        visit(*card);
        return;
    }
    for (const Item &child : *item.deck()->list)
        forEachCard(child, visit);
}

// The same, until a visit gives false; gives whether every card was visited.
template<class Visit>
bool forEachCardWhile(const Item &item, const Visit &visit)
{
    if (QNCard *card = item.card())
        return visit(*card);
    for (const Item &child : *item.deck()->list) {
        if (!forEachCardWhile(child, visit))
            return false;
    }
    return true;
}

inline const ItemId &Item::uniqueId() const { return isDeck() ? deck()->uniqueId : card()->uniqueId; }
