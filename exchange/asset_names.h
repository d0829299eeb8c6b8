#pragma once

#include <QByteArrayView>

// An asset's file name as sent: UTF-8 of at most the names' length, and a safe asset
// file name.
bool isValidAssetFileName(QByteArrayView name);
