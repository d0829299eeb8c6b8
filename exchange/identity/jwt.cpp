#include "jwt.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <optional>

namespace {

constexpr qsizetype maxTokenSize = 16 * 1024;

std::shared_ptr<EVP_PKEY> adopt(EVP_PKEY *key)
{
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

QByteArray bignumParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return {};
    QByteArray bytes(BN_num_bytes(bn), Qt::Uninitialized);
    BN_bn2bin(bn, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(bn);
    return bytes;
}

bool isBase64urlChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A time claim in whole seconds since the epoch; nothing for a non-number or one out of any clock's range.
std::optional<qint64> secondsClaim(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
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

QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Result<QByteArray> fromBase64url(QByteArrayView text)
{
    for (char c : text) {
        if (!isBase64urlChar(c))
            return Result<QByteArray>::failure(QStringLiteral("not base64url"));
    }
    if (text.size() % 4 == 1)
        return Result<QByteArray>::failure(QStringLiteral("not base64url"));
    return QByteArray::fromBase64(text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray secureRandom(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        qFatal("no secure random source");
    return bytes;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

RsaKey RsaKey::generate(int bits)
{
    RsaKey key;
    key.key_ = adopt(EVP_RSA_gen(unsigned(bits)));
    return key;
}

RsaKey RsaKey::fromPrivatePem(const QByteArray &pem)
{
    RsaKey key;
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    key.key_ = adopt(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (key.key_ && EVP_PKEY_get_base_id(key.key_.get()) != EVP_PKEY_RSA)
        key.key_.reset();
    return key;
}

RsaKey RsaKey::fromJwk(const QJsonObject &jwk)
{
    RsaKey key;
    if (jwk.value(QLatin1String("kty")).toString() != QLatin1String("RSA"))
        return key;
    const auto n = fromBase64url(jwk.value(QLatin1String("n")).toString().toLatin1());
    const auto e = fromBase64url(jwk.value(QLatin1String("e")).toString().toLatin1());
    if (!n.ok() || !e.ok() || n.value().size() < 256 || n.value().size() > 1024 || e.value().isEmpty()
        || e.value().size() > 8)
        return key;

    BIGNUM *bn = BN_bin2bn(reinterpret_cast<const unsigned char *>(n.value().constData()), int(n.value().size()), nullptr);
    BIGNUM *be = BN_bin2bn(reinterpret_cast<const unsigned char *>(e.value().constData()), int(e.value().size()), nullptr);
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    if (bn && be && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn) == 1
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, be) == 1)
        params = OSSL_PARAM_BLD_to_param(build);
    if (params) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY *pkey = nullptr;
        if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1)
            key.key_ = adopt(pkey);
        EVP_PKEY_CTX_free(ctx);
    }
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(bn);
    BN_free(be);
    return key;
}

QByteArray RsaKey::privatePem() const
{
    if (!key_)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, size);
    }
    BIO_free(bio);
    return pem;
}

QByteArray RsaKey::keyId() const
{
    return key_ ? base64url(sha256(bignumParam(key_.get(), OSSL_PKEY_PARAM_RSA_N))).left(16) : QByteArray();
}

QJsonObject RsaKey::publicJwk() const
{
    if (!key_)
        return {};
    return QJsonObject{
        {QStringLiteral("kty"), QStringLiteral("RSA")},
        {QStringLiteral("alg"), QStringLiteral("RS256")},
        {QStringLiteral("use"), QStringLiteral("sig")},
        {QStringLiteral("kid"), QString::fromLatin1(keyId())},
        {QStringLiteral("n"), QString::fromLatin1(base64url(bignumParam(key_.get(), OSSL_PKEY_PARAM_RSA_N)))},
        {QStringLiteral("e"), QString::fromLatin1(base64url(bignumParam(key_.get(), OSSL_PKEY_PARAM_RSA_E)))},
    };
}

QByteArray RsaKey::signSha256(QByteArrayView data) const
{
    if (!key_)
        return {};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    QByteArray signature;
    size_t size = 0;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1
        && EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size())) == 1) {
        signature.resize(qsizetype(size));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &size,
                           reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size())) == 1)
            signature.resize(qsizetype(size));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

bool RsaKey::verifySha256(QByteArrayView data, QByteArrayView signature) const
{
    if (!key_)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.data()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

KeySet keySetFromJwks(const QByteArray &json)
{
    KeySet keys;
    const auto doc = jsonObject(json);
    if (!doc.ok())
        return keys;
    for (const QJsonValue &entry : doc.value().value(QLatin1String("keys")).toArray()) {
        const QJsonObject jwk = entry.toObject();
        const QString alg = jwk.value(QLatin1String("alg")).toString();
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
    const QByteArray input = base64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return input + '.' + base64url(key.signSha256(input));
}

QByteArray jwtKeyId(QByteArrayView token)
{
    const qsizetype dot = token.indexOf('.');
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
    const qsizetype second = first < 0 ? -1 : token.indexOf('.', first + 1);
    if (second < 0 || token.indexOf('.', second + 1) >= 0)
        return R::failure(QStringLiteral("malformed token"));
    const auto headerBytes = fromBase64url(token.first(first));
    const auto claimBytes = fromBase64url(token.sliced(first + 1, second - first - 1));
    const auto signature = fromBase64url(token.sliced(second + 1));
    if (!headerBytes.ok() || !claimBytes.ok() || !signature.ok())
        return R::failure(QStringLiteral("malformed token"));
    const auto header = jsonObject(headerBytes.value());
    if (!header.ok() || header.value().value(QLatin1String("alg")).toString() != QLatin1String("RS256"))
        return R::failure(QStringLiteral("unsupported algorithm"));

    // Only the signature decides which key holds: a "kid" merely picks one.
    const QByteArray kid = header.value().value(QLatin1String("kid")).toString().toUtf8();
    const QByteArrayView signedPart = token.first(second);
    bool verified = false;
    if (keys.contains(kid)) {
        verified = keys.value(kid).verifySha256(signedPart, signature.value());
    } else if (kid.isEmpty()) {
        for (const RsaKey &key : keys)
            verified = verified || key.verifySha256(signedPart, signature.value());
    }
    if (!verified)
        return R::failure(QStringLiteral("bad signature"));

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
    if (!audienceOk || check.audience.isEmpty())
        return R::failure(QStringLiteral("wrong audience"));

    constexpr qint64 leeway = idTokenLeewaySeconds;
    const auto exp = secondsClaim(c.value(QLatin1String("exp")));
    const auto iat = secondsClaim(c.value(QLatin1String("iat")));
    const QJsonValue nbfValue = c.value(QLatin1String("nbf"));
    const auto nbf = secondsClaim(nbfValue);
    if (!exp || !iat || (!nbfValue.isUndefined() && !nbf))
        return R::failure(QStringLiteral("malformed times"));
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
