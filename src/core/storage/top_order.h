#pragma once

#include "core/records/result.h"
#include "core/storage/saves_listing.h"

#include <QByteArray>
#include <QStringList>

// The order of the top-level decks, which a folder listing does not keep: the saves
// folder's order.json lists their folder names, {"folders":["deck_A_data",...]}.
// Only this program reads it; nothing shared carries it.
namespace TopOrder {

inline constexpr char fileName[] = "order.json";

QByteArray toJson(const QStringList &folders);
Result<QStringList> fromJson(const QByteArray &json);
// The file in the saves folder; a missing file is an empty order.
Result<QStringList> readFile(const QString &savesDirectory);
// Entries the order names come first, in its order; the others follow as they were.
// Names the order holds that are not there play no part.
void arrange(QList<SavesEntry> &entries, const QStringList &order);

}  // namespace TopOrder
