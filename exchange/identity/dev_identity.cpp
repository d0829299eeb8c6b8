/*
 * Acts as an OAuth provider for development sign-ins, with the authorization-code flow and PKCE;
 * handle() returns nothing for routes that are not its own. authorize() runs twice: first it shows
 * a page, then the page's form posts the same parameters back and a code is stored in dev_codes
 * and sent through the redirect. token() takes that row out, checks it against the client,
 * redirect address and verifier, and answers with a signed ID token. Pending codes live in the
 * database alone, so the two steps share no state in this object.
 */
#include "exchange/identity/dev_identity.h"

#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"
#include "exchange/crypto/secure_random.h"
#include "exchange/http/http_request.h"
#include "exchange/http_util.h"
#include "exchange/store/database.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>


namespace {

// Added to the time of issue: a code made at second 1000 is refused from second 1120 on.
constexpr qint64 codeSeconds = 120;
constexpr qint64 idTokenSeconds = 3600;

QString defaultAccount() { return QStringLiteral("developer@quennel.test"); }

// A login hint picks the development account; anything odd falls back to the default.
QString accountFor(const QString &hint)
{
    if (hint.isEmpty() || hint.size() > 100)
        return defaultAccount();
    for (QChar c : hint) {
        // isLetterOrNumber() alone accepts letters of other scripts, so the bound of 128 keeps the
        // account to ASCII.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral("@.-_+").contains(c))
            return defaultAccount();
    }
    return hint;
}

// Who asks for a code: an IPv4 address, or the /64 network of an IPv6 one, which one machine commonly holds whole.
QByteArray clientOf(const QHostAddress &address)
{
    bool isV4 = false;
    // An IPv4-mapped IPv6 peer converts too, so it counts as the same client as the plain IPv4
    // address.
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return "4:" + QByteArray::number(v4);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    // The first 8 of the 16 bytes are the /64 network; they are kept raw, and the prefix keeps
    // them apart from the decimal IPv4 keys.
    return "6:" + QByteArray(reinterpret_cast<const char *>(v6.c), 8);
}

HttpAnswer oauthError(const char *error, HttpStatus status)
{
    return jsonResponse(QJsonObject{{QStringLiteral("error"), QLatin1String(error)}}, status).withHeader("Cache-Control", "no-store");
}

HttpAnswer redirectTo(const QString &redirectUri, const QList<std::pair<QString, QString>> &params)
{
    QUrl url(redirectUri);
    QUrlQuery query(url);
    // addQueryItem() takes text that may already be percent-encoded, so a raw value of a%2Fb could
    // be read back as a/b; encoding it first sends a%252Fb. Parameters already in the redirect
    // address are kept.
    for (const auto &[key, value] : params)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return HttpAnswer::empty(int(HttpStatus::Found)).withHeader("Location", url.toEncoded());
}

const char *const pageTemplate =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quennel development sign-in</title></head>"
    "<body><form method=\"post\" action=\"%1\"><p>Sign in to Quennel as <b>%2</b></p>%3"
    "<button type=\"submit\">Continue</button></form></body></html>";

}  // namespace

bool isLoopbackRedirect(const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    const QString host = url.host();
    // A name other than localhost parses to a null QHostAddress, which is not loopback, so no name
    // is ever looked up.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

DevIdentity::DevIdentity(QSqlDatabase db, RsaKey key, QString issuer, QString clientId, QByteArray clientSecret)
    : db_(std::move(db)), key_(std::move(key)), issuer_(std::move(issuer)), clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret))
{
}

std::optional<HttpAnswer> DevIdentity::handle(const HttpRequest &request)
{
    if (const auto *authorizing = std::get_if<route::DevAuthorize>(&request.route)) {
        // The page request carries its parameters in the query, the posted form in the body. Only
        // the posted pass stores a code, so only it passes on a client key.
        if (!authorizing->approved)
            return authorize(QUrlQuery(QString::fromLatin1(request.query())), false, {});
        return authorize(formFields(request.body), true, clientOf(request.peer));
    }
    if (std::holds_alternative<route::DevToken>(request.route))
        return token(request);
    if (std::holds_alternative<route::DevKeys>(request.route))
        return HttpAnswer::json(jwksOf(keys()));
    return std::nullopt;
}

HttpAnswer DevIdentity::authorize(const QUrlQuery &query, bool approved, const QByteArray &client)
{
    auto field = [&query](const char *name) { return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    const QString redirectUri = field("redirect_uri");
    // Never send the browser to an address that is not this machine.
    if (!isLoopbackRedirect(redirectUri))
        return textResponse("redirect_uri must be a loopback http address", HttpStatus::BadRequest);
    if (field("client_id") != clientId_)
        return textResponse("unknown client_id", HttpStatus::BadRequest);

    // Returned with a code and with an error alike, and left out when the request had none, so an
    // empty state stays distinct from an absent one.
    QList<std::pair<QString, QString>> state;
    if (query.hasQueryItem(QStringLiteral("state")))
        state.append({QStringLiteral("state"), field("state")});
    // The redirect address and client have passed by now, so errors from here on travel back
    // through the redirect; the two checks above had to answer directly.
    auto refuse = [&](const char *error) {
        return redirectTo(redirectUri, QList<std::pair<QString, QString>>{{QStringLiteral("error"), QLatin1String(error)}} + state);
    };
    if (field("response_type") != QLatin1String("code"))
        return refuse("unsupported_response_type");
    // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
    // needs 43 characters.
    const QByteArray challenge = field("code_challenge").toLatin1();
    if (field("code_challenge_method") != QLatin1String("S256") || challenge.size() != 43
        || !fromBase64url(challenge).ok())
        return refuse("invalid_request");

    const QString account = accountFor(field("login_hint"));
    // Nothing is remembered between the two passes: the form carries the parameters back in hidden
    // fields, and the posted pass repeats the checks above on them. They come from the request,
    // hence the HTML escaping.
    if (!approved) {
        QString hidden;
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            hidden += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                          .arg(key.toHtmlEscaped(), value.toHtmlEscaped());
        }
        // The values go in with a single arg() call; chained calls would also replace a %3 that
        // happened to stand inside an earlier value.
        const QString page = QString::fromLatin1(pageTemplate)
                                 .arg(QString(authorizePath), account.toHtmlEscaped(), hidden);
        HttpAnswer answer = HttpAnswer::text(200, page.toUtf8());
        answer.contentType = "text/html; charset=utf-8";
        return std::move(answer).withHeader("Cache-Control", "no-store");
    }

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray code = base64url(secureRandom(32));
    QSqlQuery keep = prepare(db_, QStringLiteral("INSERT INTO dev_codes (code_hash, client, client_id, redirect_uri, challenge,"
                                                 " account, expires) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // Only the hash is stored, so a row does not reveal a usable code; token() hashes what it
    // receives to find the row.
    keep.addBindValue(sha256(code));
    keep.addBindValue(client);
    keep.addBindValue(clientId_);
    keep.addBindValue(redirectUri);
    keep.addBindValue(challenge);
    keep.addBindValue(account);
    keep.addBindValue(now + codeSeconds);
    // Room is made before the insert, so the new code is not among those counted or dropped. If
    // either step fails the client gets server_error and no code.
    if (!makeRoomFor(client, now) || !run(keep))
        return refuse("server_error");
    return redirectTo(redirectUri, QList<std::pair<QString, QString>>{{QStringLiteral("code"), QString::fromLatin1(code)}} + state);
}

bool DevIdentity::makeRoomFor(const QByteArray &client, qint64 now)
{
    QSqlQuery expired = prepare(db_, QStringLiteral("DELETE FROM dev_codes WHERE expires <= ?"));
    expired.addBindValue(now);
    if (!run(expired))
        return false;
    // A code is taken within seconds of its issue; the oldest are the ones least likely still awaited.
    const auto dropOldest = [this](const QString &where, const QByteArray &client, qsizetype most) {
        QSqlQuery count = prepare(db_, QStringLiteral("SELECT COUNT(*) FROM dev_codes WHERE %1").arg(where));
        // A null client marks the overall count, whose condition has no placeholder to bind.
        if (!client.isNull())
            count.addBindValue(client);
        if (!run(count) || !count.next())
            return false;
        // Leaves space for the code about to be added: with a cap of 5, four rows stay as they
        // are, while five lose the oldest and the insert brings them back to five.
        if (count.value(0).toLongLong() < most)
            return true;
        count.finish();
        QSqlQuery drop = prepare(db_, QStringLiteral("DELETE FROM dev_codes WHERE serial = (SELECT MIN(serial) FROM dev_codes"
                                                     " WHERE %1)").arg(where));
        if (!client.isNull())
            drop.addBindValue(client);
        return run(drop);
    };
    // The client's own cap comes first: dropping its oldest code may already bring the total under
    // the overall cap, sparing another client's code.
    return dropOldest(QStringLiteral("client = ?"), client, maxCodesPerClient)
        && dropOldest(QStringLiteral("TRUE"), QByteArray(), maxCodes);
}

HttpAnswer DevIdentity::token(const HttpRequest &request)
{
    using S = HttpStatus;
    const QUrlQuery form = formFields(request.body);
    auto field = [&form](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };

    // Client credentials: HTTP Basic, or in the form as RFC 6749 also allows.
    QString clientId = field("client_id");
    QByteArray secret = field("client_secret").toUtf8();
    const QByteArray authorization = request.header("Authorization");
    if (authorization.size() > 6 && authorization.left(6).compare("Basic ", Qt::CaseInsensitive) == 0) {
        const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
        // Splits at the first colon, so a secret may hold more of them: "app:a:b" gives app and
        // a:b. Without a colon the form's values stand.
        const qsizetype colon = pair.indexOf(':');
        if (colon >= 0) {
            clientId = QUrl::fromPercentEncoding(pair.left(colon));
            secret = QUrl::fromPercentEncoding(pair.mid(colon + 1)).toUtf8();
        }
    }
    // The credentials and grant type are checked before the code is touched, so a request that
    // fails here does not use one up.
    if (clientId != clientId_ || !constantTimeEquals(secret, clientSecret_)) {
        return oauthError("invalid_client", S::Unauthorized).withHeader("WWW-Authenticate", "Basic realm=\"quennel-dev\"");
    }
    if (field("grant_type") != QLatin1String("authorization_code"))
        return oauthError("unsupported_grant_type", S::BadRequest);

    // A code is good for one attempt, whatever its outcome, on whichever server.
    QSqlQuery take = prepare(db_, QStringLiteral("DELETE FROM dev_codes WHERE code_hash = ?"
                                                 " RETURNING client_id, redirect_uri, challenge, account, expires"));
    take.addBindValue(sha256(field("code").toLatin1()));
    if (!run(take))
        return oauthError("server_error", S::InternalServerError);
    // The DELETE finds and removes the row in one statement, so of two requests bringing the same
    // code only one gets a row; the other ends here, as does an unknown code.
    if (!take.next())
        return oauthError("invalid_grant", S::BadRequest);
    const QString grantClientId = take.value(0).toString();
    const QString grantRedirectUri = take.value(1).toString();
    const QByteArray grantChallenge = take.value(2).toByteArray();
    const QString grantAccount = take.value(3).toString();
    const qint64 grantExpires = take.value(4).toLongLong();
    take.finish();
    const QByteArray verifier = field("code_verifier").toLatin1();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The verifier is hashed and encoded the way the challenge was, tying this request to whoever
    // began the sign-in. The redirect address is compared as text, so another spelling of the same
    // address fails.
    if (grantExpires <= now || grantClientId != clientId || grantRedirectUri != field("redirect_uri")
        || verifier.size() < 43 || verifier.size() > 128 || base64url(sha256(verifier)) != grantChallenge)
        return oauthError("invalid_grant", S::BadRequest);

    // `sub` comes from the account alone, as the first 20 hex digits of its hash, so one account
    // keeps the same subject across sign-ins. With `iat` at 1000, `exp` is 4600.
    const QJsonObject claims{
        {QStringLiteral("iss"), issuer_},
        {QStringLiteral("aud"), clientId_},
        {QStringLiteral("sub"), QStringLiteral("dev-") + QString::fromLatin1(sha256(grantAccount.toUtf8()).toHex().left(20))},
        {QStringLiteral("email"), grantAccount},
        {QStringLiteral("email_verified"), true},
        {QStringLiteral("iat"), now},
        // Two sign-ins in the same second must still differ: each token is good for one.
        {QStringLiteral("jti"), QString::fromLatin1(base64url(secureRandom(16)))},
        {QStringLiteral("exp"), now + idTokenSeconds},
    };
    // The access token is plain random text and is not stored here; the account is carried by the
    // signed id_token.
    return jsonResponse(QJsonObject{
        {QStringLiteral("access_token"), QString::fromLatin1(base64url(secureRandom(32)))},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), idTokenSeconds},
        {QStringLiteral("scope"), QStringLiteral("email openid")},
        {QStringLiteral("id_token"), QString::fromLatin1(signJwt(key_, claims))},
    }).withHeader("Cache-Control", "no-store");
}
