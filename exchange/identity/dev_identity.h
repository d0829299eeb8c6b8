#pragma once

#include "exchange/http/http_answer.h"
#include "exchange/identity/jwt.h"

#include <QSqlDatabase>
#include <QString>

#include <optional>

struct HttpRequest;
class QUrlQuery;

// A stand-in for the identity provider's authorization and token endpoints, so
// that a whole sign-in runs on one machine: a page with one button, one-time codes
// bound to a PKCE challenge, and ID tokens signed with a key kept in the data folder
// (or the database). Codes wait in the database, so any server sharing it takes them.
class DevIdentity {
public:
    static constexpr QLatin1StringView authorizePath{"/dev/oauth/authorize"};
    static constexpr QLatin1StringView tokenPath{"/dev/oauth/token"};
    static constexpr QLatin1StringView keysPath{"/dev/oauth/certs"};

    DevIdentity(QSqlDatabase db, RsaKey key, QString issuer, QString clientId, QByteArray clientSecret);

    // The answer for one of the provider's routes, or nothing for any other route.
    std::optional<HttpAnswer> handle(const HttpRequest &request);

    KeySet keys() const { return {{key_.keyId(), key_}}; }
    const QString &issuer() const { return issuer_; }

    // Codes waiting for the token endpoint, in all and from one client (an IPv4
    // address or an IPv6 /64): a client asking for more loses its oldest, so one
    // client cannot crowd the others out.
    static constexpr qsizetype maxCodes = 10'000;
    static constexpr qsizetype maxCodesPerClient = 16;

private:
    HttpAnswer authorize(const QUrlQuery &query, bool approved, const QByteArray &client);
    // Room for one more code from the client.
    bool makeRoomFor(const QByteArray &client, qint64 now);
    HttpAnswer token(const HttpRequest &request);

    QSqlDatabase db_;
    RsaKey key_;
    QString issuer_;
    QString clientId_;
    QByteArray clientSecret_;
};

// Whether a redirect address points back to this machine.
bool isLoopbackRedirect(const QString &uri);
