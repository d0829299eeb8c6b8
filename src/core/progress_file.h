#pragma once

#include "deck.h"
#include "result.h"

#include <QByteArray>

#include <utility>
#include <vector>

// A deck folder's progress.json: the due time of each card that has one, by card
// identifier, beside content.json, which keeps its form; nothing shared carries it.
namespace ProgressFile {

using DueTimes = std::vector<std::pair<ItemId, qint64>>;

// Visits every card under the item, in order.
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

// The cards under the item that have a due time; taken where the tree lives.
DueTimes collect(const Item &topLevel);
QByteArray toJson(const DueTimes &dues);
// In the file's order, which is the order of the cards when the file was written.
Result<DueTimes> fromJson(const QByteArray &json);
// Gives each card under the item that is listed its due time.
void apply(const Item &topLevel, const DueTimes &dues);

}  // namespace ProgressFile
