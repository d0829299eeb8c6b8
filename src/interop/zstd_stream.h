#pragma once

#include "core/records/result.h"

#include <QByteArray>

// Whether the data begins like a zstd frame.
bool looksLikeZstd(const QByteArray &data);

// Inflates every frame of the data, streaming, whatever size the frames claim: more
// than maxBytes, a cut-off frame or bytes after the last frame fail.
Result<QByteArray> inflateZstd(const QByteArray &data, qint64 maxBytes);
