/*
 * Generates, reads and writes RSA keys through OpenSSL, and signs and verifies with them. A key
 * comes from generation, a private PEM or a public JWK; when that fails the result is a null key
 * rather than an error, so callers test isNull(). On a null key the other methods give empty
 * results or false. Numbers cross between OpenSSL and JWK as big-endian bytes in base64url, and
 * the key id is computed from the modulus alone.
 */
#include "exchange/crypto/rsa_key.h"

#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"
#include "exchange/crypto/openssl_handles.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

namespace {

const unsigned char *bytesOf(QByteArrayView data) { return reinterpret_cast<const unsigned char *>(data.data()); }

// With raw null, OpenSSL allocates the number and the caller must free it, hence the handle. The
// bytes are big-endian without leading zeros: an exponent of 65537 gives 01 00 01, which
// publicJwk() writes as AQAB.
QByteArray bignumParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return {};
    const BignumHandle bn(raw);
    QByteArray bytes(BN_num_bytes(bn.get()), Qt::Uninitialized);
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes;
}

BignumHandle bignum(const QByteArray &bytes) { return BignumHandle(BN_bin2bn(bytesOf(bytes), int(bytes.size()), nullptr)); }

}  // namespace

RsaKey RsaKey::generate(int bits)
{
    RsaKey key;
    key.key_ = PkeyHandle(EVP_RSA_gen(unsigned(bits)));
    return key;
}

RsaKey RsaKey::fromPrivatePem(const QByteArray &pem)
{
    RsaKey key;
    const BioHandle bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    PkeyHandle read(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A PEM may hold another kind of key, such as an EC one; that is dropped and the result stays
    // null.
    if (read && EVP_PKEY_get_base_id(read.get()) == EVP_PKEY_RSA)
        key.key_ = std::move(read);
    return key;
}

RsaKey RsaKey::fromJwk(const QJsonObject &jwk)
{
    RsaKey key;
    if (jwk.value(QLatin1String("kty")).toString() != QLatin1String("RSA"))
        return key;
    const auto n = fromBase64url(jwk.value(QLatin1String("n")).toString().toLatin1());
    const auto e = fromBase64url(jwk.value(QLatin1String("e")).toString().toLatin1());
    // Sizes are in bytes: a modulus of 256 is 2048 bits and one of 1024 is 8192 bits.
    if (!n.ok() || !e.ok() || n.value().size() < 256 || n.value().size() > 1024 || e.value().isEmpty()
        || e.value().size() > 8)
        return key;

    const BignumHandle bn = bignum(n.value());
    const BignumHandle be = bignum(e.value());
    const ParamBuildHandle build(OSSL_PARAM_BLD_new());
    if (!bn || !be || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1)
        return key;
    // The builder only refers to the pushed numbers until this call, so bn and be must live at
    // least this long.
    const ParamsHandle params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyContextHandle ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *pkey = nullptr;
    // Only the public half is set: such a key verifies but cannot sign.
    if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1
        && EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) == 1)
        key.key_ = PkeyHandle(pkey);
    return key;
}

QByteArray RsaKey::privatePem() const
{
    if (!key_)
        return {};
    const BioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO, so it is copied before the handle frees it.
    return QByteArray(data, size);
}

QByteArray RsaKey::keyId() const
{
    // Sixteen base64url characters carry 96 bits, the first 12 bytes of the hash. A private key
    // and its public JWK share one id.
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
    const DigestContextHandle ctx(EVP_MD_CTX_new());
    size_t size = 0;
    // The first EVP_DigestSign call, without a buffer, only gives the largest signature size; the
    // second signs and sets the actual size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &size, bytesOf(data), size_t(data.size())) != 1)
        return {};
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size, bytesOf(data),
                       size_t(data.size()))
        != 1)
        return {};
    signature.resize(qsizetype(size));
    return signature;
}

bool RsaKey::verifySha256(QByteArrayView data, QByteArrayView signature) const
{
    if (!key_)
        return false;
    const DigestContextHandle ctx(EVP_MD_CTX_new());
    // Only 1 means a match: a wrong signature gives 0 and other errors may be negative, which
    // would pass as true.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1
        && EVP_DigestVerify(ctx.get(), bytesOf(signature), size_t(signature.size()), bytesOf(data), size_t(data.size())) == 1;
}
