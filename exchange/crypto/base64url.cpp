/*
 * Encodes bytes as unpadded base64url, and decodes only text made of that alphabet, so padding is
 * refused.
 */
#include "exchange/crypto/base64url.h"

namespace {

bool isBase64urlChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Result<QByteArray> fromBase64url(QByteArrayView text)
{
    // Qt's decoder skips foreign characters by default, so they are refused here first.
    for (char c : text) {
        if (!isBase64urlChar(c))
            return Result<QByteArray>::failure(QStringLiteral("not base64url"));
    }
    // Four characters carry three bytes; a single one left over has six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return Result<QByteArray>::failure(QStringLiteral("not base64url"));
    return QByteArray::fromBase64(text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
