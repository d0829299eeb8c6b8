/*
 * SHA-256 hashing and constant-time comparison of byte strings.
 */
#include "exchange/crypto/digest.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // Sizes go first: CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}
