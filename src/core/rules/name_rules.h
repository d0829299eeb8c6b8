#pragma once

#include "core/rules/asset_placeholders.h"

#include <QStringView>

// Whether a name shown to people reads as it is: no control character or line break, no
// mark or override that reorders the text around it, no space that takes no room.
bool readsAsWritten(QStringView name);

// An asset's file name: its key, "-", and a base name that reads as written and cannot
// leave the folder it is written to (no "..", nothing that is or is drawn like a slash).
bool isSafeAssetFileName(QStringView name);
