/*
 * Takes a snapshot of a card or a deck tree and writes it out as JSON later. fieldsOf() copies
 * each deck's own fields and its list of entries, so later changes to the live decks don't reach
 * the snapshot; the cards themselves are shared, not copied. A ListCopies passed from one snapshot
 * to the next lets unchanged lists share one copy. toJson() then works from the snapshot alone.
 */
#include "core/records/item_snapshot.h"

#include "core/records/deck.h"
#include "core/records/json_writer.h"

namespace {

// The due time is not written, nor is the progress.
void writeCard(QByteArray &out, const QNCard &card)
{
    out.append("{\"front\":");
    JsonWriter::appendString(out, card.front);
    out.append(",\"back\":");
    JsonWriter::appendString(out, card.back);
    out.append(",\"id\":");
    JsonWriter::appendString(out, card.uniqueId.toUtf8());
    out.append(",\"type\":\"card\"}");
}

}  // namespace

std::shared_ptr<const ItemList> ListCopies::of(const std::shared_ptr<ItemList> &list)
{
    auto [found, added] = copies_.try_emplace(list.get());
    Copy &copy = found->second;
    // A copy stands for the list only while the list is the same one and unchanged.
    if (added || copy.list.expired() || copy.items->size() != list->size()) {
        copy.list = list;
        copy.items = std::make_shared<const ItemList>(*list);
    }
    // Copies of lists that are gone are dropped now and then.
    if (copies_.size() > 2 * prunedAt_ + 64) {
        std::erase_if(copies_, [](const auto &entry) { return entry.second.list.expired(); });
        prunedAt_ = copies_.size();
    }
    return copy.items;
}

ItemSnapshot::DeckFields ItemSnapshot::fieldsOf(const Deck &deck, ListCopies *copies)
{
    DeckFields fields{deck.name.toUtf8(), deck.uniqueId, deck.shuffle, deck.hiddenByDefault,
                      copies ? copies->of(deck.list) : std::make_shared<const ItemList>(*deck.list), {}};
    // Sub-decks are stored in the order of their entries in items; write() depends on it.
    for (const Item &item : *fields.items) {
        if (const Deck *sub = item.deck())
            fields.decks.push_back(fieldsOf(*sub, copies));
    }
    return fields;
}

ItemSnapshot ItemSnapshot::of(const Item &item, ListCopies *copies)
{
    ItemSnapshot snapshot;
    if (const Deck *deck = item.deck())
        snapshot.deck_ = fieldsOf(*deck, copies);
    else
        snapshot.card_ = item.cardPtr();
    return snapshot;
}

qsizetype ItemSnapshot::textBytes(const DeckFields &deck)
{
    qsizetype bytes = deck.name.size();
    for (const Item &item : *deck.items) {
        // Keys, quotes, a comma and a UUID take 81 bytes per card; the rest of the 96 is slack for
        // escapes.
        if (const QNCard *card = item.card())
            bytes += card->front.size() + card->back.size() + 96;
    }
    for (const DeckFields &sub : deck.decks)
        bytes += textBytes(sub);
    return bytes;
}

QByteArray ItemSnapshot::toJson() const
{
    QByteArray out;
    if (card_) {
        writeCard(out, *card_);
        return out;
    }
    // Room for the text, the identifiers and the keys, so the buffer rarely grows.
    const qsizetype text = textBytes(deck_);
    out.reserve(text + text / 16);
    write(out, deck_);
    return out;
}

void ItemSnapshot::write(QByteArray &out, const DeckFields &deck)
{
    out.append("{\"name\":");
    JsonWriter::appendString(out, deck.name);
    out.append(",\"shuffle\":");
    JsonWriter::appendBool(out, deck.shuffle);
    out.append(",\"id\":");
    JsonWriter::appendString(out, deck.id.toUtf8());
    out.append(",\"list\":[");
    // Counts only the decks met so far, pairing each deck entry with its fields in deck.decks. The
    // live deck behind the entry is not read, as it may have changed since.
    size_t nextDeck = 0;
    bool first = true;
    for (const Item &item : *deck.items) {
        if (!first)
            out.append(',');
        first = false;
        if (const QNCard *card = item.card())
            writeCard(out, *card);
        else
            write(out, deck.decks[nextDeck++]);
    }
    out.append("],\"type\":\"item\",\"hiddenByDefault\":");
    JsonWriter::appendBool(out, deck.hiddenByDefault);
    out.append('}');
}
