/*
 * Sends every toJson through ItemSnapshot; a lone card or deck is first copied into an Item.
 */
#include "core/records/deck.h"
#include "core/records/item_snapshot.h"

QByteArray Item::toJson() const { return ItemSnapshot::of(*this).toJson(); }

QByteArray QNCard::toJson() const
{
    return Item(std::make_shared<QNCard>(*this)).toJson();
}

QByteArray Deck::toJson() const
{
    return Item(std::make_shared<Deck>(*this)).toJson();
}
