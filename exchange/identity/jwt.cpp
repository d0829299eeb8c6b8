/*
 * Checks signed ID tokens and hands out their claims, and also makes such tokens and the key sets
 * that check them. verifyIdToken() splits a token at its dots, checks the signature over the text
 * as received and reads the claims after that. jwtKeyId() serves the step before, naming the key
 * to look for from a header that nobody has verified yet.
 */
#include "exchange/identity/jwt.h"

#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace {

constexpr qsizetype maxTokenSize = 16 * 1024;

// A time claim in whole seconds since the epoch; nothing for a non-number or one out of any clock's range.
std::optional<qint64> secondsClaim(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // Written as a negated range test so that NaN fails too. It comes before the cast because
    // converting a double that does not fit in qint64 is undefined. A fraction is dropped: 1000.9
    // becomes 1000.
    if (!(seconds > -1e12 && seconds < 1e12))
        return std::nullopt;
    return qint64(seconds);
}

Result<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Result<QJsonObject>::failure(QStringLiteral("not a JSON object"));
    return doc.object();
}

}  // namespace

KeySet keySetFromJwks(const QByteArray &json)
{
    KeySet keys;
    const auto doc = jsonObject(json);
    if (!doc.ok())
        return keys;
    for (const QJsonValue &entry : doc.value().value(QLatin1String("keys")).toArray()) {
        const QJsonObject jwk = entry.toObject();
        const QString alg = jwk.value(QLatin1String("alg")).toString();
        // A key that states no algorithm is let through; one stating another than RS256 is
        // skipped, as verifyIdToken() takes nothing else. Keys without a "kid" share the empty
        // name, where a later one replaces an earlier.
        if (!alg.isEmpty() && alg != QLatin1String("RS256"))
            continue;
        RsaKey key = RsaKey::fromJwk(jwk);
        if (!key.isNull())
            keys.insert(jwk.value(QLatin1String("kid")).toString().toUtf8(), key);
    }
    return keys;
}

QByteArray jwksOf(const KeySet &keys)
{
    QJsonArray array;
    for (const RsaKey &key : keys)
        array.append(key.publicJwk());
    return QJsonDocument(QJsonObject{{QStringLiteral("keys"), array}}).toJson(QJsonDocument::Compact);
}

QByteArray signJwt(const RsaKey &key, const QJsonObject &claims)
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")},
                             {QStringLiteral("kid"), QString::fromLatin1(key.keyId())}};
    // The signature covers the encoded text, dot included, and not the JSON, so these bytes must
    // go into the token unchanged.
    const QByteArray input = base64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return input + '.' + base64url(key.signSha256(input));
}

QByteArray jwtKeyId(QByteArrayView token)
{
    const qsizetype dot = token.indexOf('.');
    // Empty stands for a failure as well as for a header without "kid"; GoogleKeys::withKeys()
    // then settles for whatever keys it holds.
    if (dot < 0 || token.size() > maxTokenSize)
        return {};
    const auto header = fromBase64url(token.first(dot));
    if (!header.ok())
        return {};
    const auto object = jsonObject(header.value());
    return object.ok() ? object.value().value(QLatin1String("kid")).toString().toUtf8() : QByteArray();
}

Result<QJsonObject> verifyIdToken(QByteArrayView token, const KeySet &keys, const IdTokenCheck &check)
{
    using R = Result<QJsonObject>;
    if (token.size() > maxTokenSize)
        return R::failure(QStringLiteral("token too large"));
    const qsizetype first = token.indexOf('.');
    // Exactly two dots are wanted: "a.b" leaves second at -1 and "a.b.c.d" has a third, so both
    // are refused.
    const qsizetype second = first < 0 ? -1 : token.indexOf('.', first + 1);
    if (second < 0 || token.indexOf('.', second + 1) >= 0)
        return R::failure(QStringLiteral("malformed token"));
    const auto headerBytes = fromBase64url(token.first(first));
    const auto claimBytes = fromBase64url(token.sliced(first + 1, second - first - 1));
    const auto signature = fromBase64url(token.sliced(second + 1));
    if (!headerBytes.ok() || !claimBytes.ok() || !signature.ok())
        return R::failure(QStringLiteral("malformed token"));
    const auto header = jsonObject(headerBytes.value());
    // The algorithm is fixed here and not chosen by the token, so a header saying "none" or
    // "HS256" gets no further.
    if (!header.ok() || header.value().value(QLatin1String("alg")).toString() != QLatin1String("RS256"))
        return R::failure(QStringLiteral("unsupported algorithm"));

    // Only the signature decides which key holds: a "kid" merely picks one.
    const QByteArray kid = header.value().value(QLatin1String("kid")).toString().toUtf8();
    const QByteArrayView signedPart = token.first(second);
    bool verified = false;
    // A named key that is not in the set fails without the others being tried. With no name, and
    // no key stored under the empty one, the keys are tried in turn until one fits.
    if (keys.contains(kid)) {
        verified = keys.value(kid).verifySha256(signedPart, signature.value());
    } else if (kid.isEmpty()) {
        for (const RsaKey &key : keys)
            verified = verified || key.verifySha256(signedPart, signature.value());
    }
    if (!verified)
        return R::failure(QStringLiteral("bad signature"));

    // The claims are parsed only once the signature holds, so the checks below work on signed
    // content.
    const auto claims = jsonObject(claimBytes.value());
    if (!claims.ok())
        return R::failure(QStringLiteral("malformed claims"));
    const QJsonObject &c = claims.value();
    if (!check.issuers.contains(c.value(QLatin1String("iss")).toString()))
        return R::failure(QStringLiteral("wrong issuer"));
    // A token for several parties is ours only when we are the party it was issued to.
    const QJsonValue aud = c.value(QLatin1String("aud"));
    const bool audienceOk = aud.isString()
        ? aud.toString() == check.audience
        : aud.isArray() && aud.toArray().contains(QJsonValue(check.audience))
            && c.value(QLatin1String("azp")).toString() == check.audience;
    // An empty audience in the check would match a token whose "aud" is empty, so it is refused
    // whatever the token says.
    if (!audienceOk || check.audience.isEmpty())
        return R::failure(QStringLiteral("wrong audience"));

    constexpr qint64 leeway = idTokenLeewaySeconds;
    const auto exp = secondsClaim(c.value(QLatin1String("exp")));
    const auto iat = secondsClaim(c.value(QLatin1String("iat")));
    const QJsonValue nbfValue = c.value(QLatin1String("nbf"));
    const auto nbf = secondsClaim(nbfValue);
    // A missing "nbf" is fine, but one that is present and not a usable number is refused rather
    // than ignored.
    if (!exp || !iat || (!nbfValue.isUndefined() && !nbf))
        return R::failure(QStringLiteral("malformed times"));
    // With the leeway of 30, a token with exp 1000 still passes at 1030 and fails at 1031; one
    // with iat 1000 passes from 970 on.
    if (*exp + leeway < check.now)
        return R::failure(QStringLiteral("expired"));
    if (*iat - leeway > check.now)
        return R::failure(QStringLiteral("issued in the future"));
    if (nbf && *nbf - leeway > check.now)
        return R::failure(QStringLiteral("not valid yet"));
    // A used token is remembered until it expires; one that never does could not be.
    if (*exp - check.now > maxIdTokenSeconds)
        return R::failure(QStringLiteral("valid for too long"));
    if (c.value(QLatin1String("sub")).toString().isEmpty())
        return R::failure(QStringLiteral("no subject"));
    return c;
}

QByteArray idTokenFingerprint(QByteArrayView token)
{
    // The signed part only: the signature's base64url text can be spelled more than one way.
    const qsizetype lastDot = token.lastIndexOf('.');
    return sha256(lastDot < 0 ? token : token.first(lastDot));
}
