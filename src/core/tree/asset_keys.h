#pragma once

#include "core/records/item.h"

#include <QSet>
#include <QString>

// Asset placeholders in card content: "!!!!!" + digits + "!!!!!".

// The keys used by every card under the item, the item included.
QSet<QString> assetKeysUnder(const Item &item);
// The key part of an asset file name: its first 32 characters, or the whole name when shorter.
inline QString assetKeyOfFileName(const QString &fileName) { return fileName.left(32); }
