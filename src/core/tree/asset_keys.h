#pragma once

#include "core/records/item.h"
#include "core/rules/asset_placeholders.h"

#include <QSet>
#include <QString>

// The keys used by every card under the item, the item included.
QSet<QString> assetKeysUnder(const Item &item);
// The key part of an asset file name: its first characters, or the whole name when shorter.
inline QString assetKeyOfFileName(const QString &fileName) { return fileName.left(assetKeyLength); }
