#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// An RSA key: a private key pair, or a public key read from a JWK.
class RsaKey {
public:
    RsaKey() = default;
    static RsaKey generate(int bits = 2048);
    static RsaKey fromPrivatePem(const QByteArray &pem);
    static RsaKey fromJwk(const QJsonObject &jwk);

    bool isNull() const { return !key_; }
    QByteArray privatePem() const;
    // A stable identifier derived from the public key.
    QByteArray keyId() const;
    QJsonObject publicJwk() const;

    QByteArray signSha256(QByteArrayView data) const;
    bool verifySha256(QByteArrayView data, QByteArrayView signature) const;

private:
    std::shared_ptr<EVP_PKEY> key_;  // shared: copies of a key set hold the same key
};
