#pragma once

#include <QByteArray>

QByteArray sha256(QByteArrayView bytes);
// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);
