/*
 * Makes the random and hashed values of one sign-in. The challenge is derived from the verifier,
 * so the same verifier must be kept for the code exchange; the state is drawn independently.
 */
#include "sharing/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

constexpr char unreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// Minus one for the terminating null.
constexpr quint32 unreservedCount = sizeof(unreserved) - 1;
static_assert(unreservedCount == 66);

}  // namespace

QByteArray Pkce::makeVerifier(QRandomGenerator &random)
{
    QByteArray verifier;
    verifier.reserve(verifierLength);
    while (verifier.size() < verifierLength) {
        // One byte at a time, dropping values past the last whole multiple of 66 so every character is equally likely.
        const quint32 byte = random.generate() & 0xff;
        // 256 % 66 is 58, so 0 to 197 are kept and 198 to 255 drawn again. Byte 70 gives index 4,
        // "E".
        if (byte < 256 - 256 % unreservedCount)
            verifier.append(unreserved[byte % unreservedCount]);
    }
    return verifier;
}

QByteArray Pkce::challengeS256(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray Pkce::makeState(QRandomGenerator &random)
{
    QByteArray bytes(32, Qt::Uninitialized);
    // The range is counted in 32-bit words: 32 / 4 = 8.
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / int(sizeof(quint32)));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
