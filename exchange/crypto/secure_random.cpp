/*
 * Fills a buffer from OpenSSL's generator, ending the process if that fails.
 */
#include "exchange/crypto/secure_random.h"

#include <QtGlobal>

#include <openssl/rand.h>

QByteArray secureRandom(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        qFatal("no secure random source");
    return bytes;
}
