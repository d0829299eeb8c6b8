#pragma once

#include <QByteArrayView>

// An asset's file name: its 32-digit key, "-", and a base name that cannot leave
// the folder it is written to (no path separator, NUL or "..").
bool isValidAssetFileName(QByteArrayView name);
