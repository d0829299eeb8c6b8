/*
 * Keeps a set of identifiers in an open-addressing hash table and uses it to give repeated items
 * new ones. Slots point at the identifiers inside the items and keep the hash beside them; nothing
 * is removed, so a probe may stop at the first empty slot. The public calls count the items first
 * and reserve once, then walk the tree recursively.
 */
#include "core/records/unique_ids.h"

#include "core/records/deck.h"

namespace {

size_t countItems(const Item &item)
{
    size_t n = 1;
    if (const Deck *deck = item.deck()) {
        for (const Item &child : *deck->list)
            n += countItems(child);
    }
    return n;
}

}  // namespace

void TakenIds::reserve(size_t count)
{
    // At most half full, so a lookup rarely probes past its first slot.
    size_t size = 16;
    // The size stays a power of two because the probes wrap with a mask: 20 identifiers need 40
    // slots and get 64.
    while (size < 2 * count)
        size *= 2;
    if (size <= slots_.size())
        return;
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot &slot : old) {
        if (!slot.id)
            continue;
        size_t i = slot.hash & (slots_.size() - 1);
        // Identifiers in the old table are already distinct, so an empty slot is all that is
        // looked for.
        while (slots_[i].id)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }
}

// The slot that holds the identifier, or the empty one where it would go; the table is never empty here.
TakenIds::Slot &TakenIds::slotFor(const ItemId &id, size_t hash)
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = slots_[i];
        if (!slot.id || (slot.hash == hash && *slot.id == id))
            return slot;
    }
}

bool TakenIds::insert(const ItemId &id)
{
    // Must come before slotFor: growing moves the slots, which would leave the reference dangling,
    // and the room it keeps is what ends the probe.
    reserve(count_ + 1);
    const size_t hash = qHash(id);
    Slot &slot = slotFor(id, hash);
    if (slot.id)
        return false;
    slot = {hash, &id};
    ++count_;
    return true;
}

void TakenIds::addUnder(const Item &item)
{
    insert(item.uniqueId());
    if (const Deck *deck = item.deck()) {
        for (const Item &child : *deck->list)
            addUnder(child);
    }
}

void TakenIds::addUnder(const Deck &deck)
{
    // Repeated identifiers are counted too, so this is an upper bound.
    size_t count = count_;
    for (const Item &item : *deck.list)
        count += countItems(item);
    reserve(count);
    for (const Item &item : *deck.list)
        addUnder(item);
}

qsizetype TakenIds::renewUnder(const Item &item)
{
    qsizetype renewed = 0;
    if (!insert(item.uniqueId())) {
        ItemId id = ItemId::generate();
        // Only looked up here, not inserted: a slot keeps the address it is given, and this local
        // identifier is soon gone.
        while (slotFor(id, qHash(id)).id)
            id = ItemId::generate();
        if (Deck *deck = item.deck())
            deck->uniqueId = id;
        else
            item.card()->uniqueId = id;
        // Inserted once the item holds the new identifier, so the slot points into the item.
        insert(item.uniqueId());
        ++renewed;
    }
    if (const Deck *deck = item.deck()) {
        for (const Item &child : *deck->list)
            renewed += renewUnder(child);
    }
    return renewed;
}

qsizetype TakenIds::renew(const Item &item)
{
    reserve(count_ + countItems(item));
    return renewUnder(item);
}

Item copyWithOwnItems(const Item &item)
{
    if (const QNCard *card = item.card())
        return std::make_shared<QNCard>(*card);
    const Deck &deck = *item.deck();
    auto list = std::make_shared<ItemList>();
    list->reserve(deck.list->size());
    for (const Item &child : *deck.list)
        list->push_back(copyWithOwnItems(child));
    return std::make_shared<Deck>(deck.name, deck.shuffle, deck.hidden, deck.hiddenByDefault, std::move(list), deck.uniqueId);
}
