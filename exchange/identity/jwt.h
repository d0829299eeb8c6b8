#pragma once

#include "core/records/result.h"
#include "exchange/crypto/rsa_key.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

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
