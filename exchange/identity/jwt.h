#pragma once

#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

QByteArray base64url(const QByteArray &bytes);
// Fails on any character outside the base64url alphabet.
Result<QByteArray> fromBase64url(QByteArrayView text);
QByteArray sha256(QByteArrayView bytes);
// Cryptographically secure random bytes.
QByteArray secureRandom(int count);
// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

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
    std::shared_ptr<EVP_PKEY> key_;
};

// Keys by their "kid".
using KeySet = QHash<QByteArray, RsaKey>;
KeySet keySetFromJwks(const QByteArray &json);
QByteArray jwksOf(const KeySet &keys);

// A compact RS256 JWS of the claims, with "kid" in its header.
QByteArray signJwt(const RsaKey &key, const QJsonObject &claims);
// The "kid" named by a token's header, or empty.
QByteArray jwtKeyId(QByteArrayView token);

// How far the provider's clock may be off from this server's.
constexpr qint64 idTokenLeewaySeconds = 30;
// The longest an ID token may stay valid from now; the provider's last an hour.
constexpr qint64 maxIdTokenSeconds = 24 * 3600;

struct IdTokenCheck {
    QStringList issuers;
    QString audience;
    qint64 now = 0;  // seconds since the epoch
};
// The claims of an RS256 ID token whose signature, issuer, audience and times hold.
Result<QJsonObject> verifyIdToken(QByteArrayView token, const KeySet &keys, const IdTokenCheck &check);
// What tells one ID token from another, the same however its signature is spelled.
QByteArray idTokenFingerprint(QByteArrayView token);
