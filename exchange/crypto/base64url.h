#pragma once

#include "core/records/result.h"

#include <QByteArray>

QByteArray base64url(const QByteArray &bytes);
// Fails on any character outside the base64url alphabet.
Result<QByteArray> fromBase64url(QByteArrayView text);
