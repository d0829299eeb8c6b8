#pragma once

#include <QByteArray>

// Cryptographically secure random bytes.
QByteArray secureRandom(int count);
