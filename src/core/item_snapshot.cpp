/*
 * Flattens an item tree into one vector and writes JSON from that vector alone. A deck's node
 * comes directly before the nodes of its subtree and stores only how many direct children it has.
 * add builds this order and write walks it the same way, so the two must stay in step. A snapshot
 * is complete once of() returns, and toJson only reads it.
 */
#include "item_snapshot.h"

#include "deck.h"
#include "json_writer.h"

namespace {

qsizetype countItems(const Item &item)
{
    qsizetype n = 1;
    if (const Deck *deck = item.deck()) {
        for (const Item &child : *deck->list)
            n += countItems(child);
    }
    return n;
}

}  // namespace

ItemSnapshot ItemSnapshot::of(const Item &item)
{
    ItemSnapshot snapshot;
    // Sized for the whole tree up front, so the vector does not regrow while add recurses.
    snapshot.nodes_.reserve(countItems(item));
    snapshot.add(item);
    return snapshot;
}

void ItemSnapshot::add(const Item &item)
{
    Node node;
    if (const Deck *deck = item.deck()) {
        node.isDeck = true;
        node.text1 = deck->name.toUtf8();
        node.id = deck->uniqueId;
        node.shuffle = deck->shuffle;
        // Only the default is taken, not the current hidden flag; reading the JSON sets hidden
        // from it again.
        node.hiddenByDefault = deck->hiddenByDefault;
        node.listSize = qsizetype(deck->list->size());
        // Counted before the push, which moves the text out of node.
        textBytes_ += node.text1.size();
        nodes_.push_back(std::move(node));
        for (const Item &child : *deck->list)
            add(child);
        return;
    }
    const QNCard *card = item.card();
    node.text1 = card->front;
    node.text2 = card->back;
    node.id = card->uniqueId;
    textBytes_ += node.text1.size() + node.text2.size();
    nodes_.push_back(std::move(node));
}

// Besides its text, a card with a UUID needs about 80 bytes: 38 for keys and punctuation, 38 for
// the quoted id and 4 for the quotes of its faces.
QByteArray ItemSnapshot::toJson() const
{
    QByteArray out;
    // Room for the text, the identifiers and the keys, so the buffer rarely grows.
    out.reserve(textBytes_ + textBytes_ / 16 + qsizetype(nodes_.size()) * 96);
    write(out, 0);
    return out;
}

// Writes the node at index and its subtree; returns the index after that subtree.
qsizetype ItemSnapshot::write(QByteArray &out, qsizetype index) const
{
    const Node &node = nodes_[size_t(index)];
    if (!node.isDeck) {
        out.append("{\"front\":");
        JsonWriter::appendString(out, node.text1);
        out.append(",\"back\":");
        JsonWriter::appendString(out, node.text2);
        out.append(",\"id\":");
        JsonWriter::appendString(out, node.id.toUtf8());
        out.append(",\"type\":\"card\"}");
        return index + 1;
    }
    out.append("{\"name\":");
    JsonWriter::appendString(out, node.text1);
    out.append(",\"shuffle\":");
    JsonWriter::appendBool(out, node.shuffle);
    out.append(",\"id\":");
    JsonWriter::appendString(out, node.id.toUtf8());
    out.append(",\"list\":[");
    // The returned index finds the next sibling. For a deck holding card A and a deck B with card
    // C, the nodes are deck, A, B, C: A at 1 returns 2, B at 2 writes C at 3 and returns 4.
    qsizetype next = index + 1;
    for (qsizetype i = 0; i < node.listSize; ++i) {
        if (i > 0)
            out.append(',');
        next = write(out, next);
    }
    out.append("],\"type\":\"item\",\"hiddenByDefault\":");
    JsonWriter::appendBool(out, node.hiddenByDefault);
    out.append('}');
    return next;
}
