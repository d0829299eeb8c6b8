#pragma once

#include <QByteArrayView>

// An asset's file name: its 32-digit key, "-", and a base name that cannot leave
// the folder it is written to (no path separator, NUL or ".."), and that reads as
// it is (no reordering control, nothing drawn like a slash).
bool isValidAssetFileName(QByteArrayView name);
