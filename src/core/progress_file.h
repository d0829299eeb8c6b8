#pragma once

#include "item.h"
#include "result.h"

#include <QByteArray>
#include <QHash>

#include <utility>
#include <vector>

// A deck folder's progress.json: the due time of each card that has one, by card
// identifier, beside content.json, which keeps its form; nothing shared carries it.
namespace ProgressFile {

using DueTimes = std::vector<std::pair<ItemId, qint64>>;

// The cards under the item that have a due time; taken where the tree lives.
DueTimes collect(const Item &topLevel);
QByteArray toJson(const DueTimes &dues);
Result<QHash<ItemId, qint64>> fromJson(const QByteArray &json);
// Gives each card under the item that is listed its due time.
void apply(const Item &topLevel, const QHash<ItemId, qint64> &dues);

}  // namespace ProgressFile
