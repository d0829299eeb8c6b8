/*
 * Signs the user in through the browser and trades the result for the exchange's session token.
 * auth() first runs authWithGoogle, which opens the browser, waits on a local listener for the
 * redirect and exchanges the code for an identity token; authWithBackend then swaps that for the
 * session token, which is kept in memory for later calls. The browser's request is held open
 * meanwhile and answered through the grant's finish function, so the page can tell the outcome of
 * the whole sign-in. Listener and browser request are let go together in finishBrowserFlow.
 */
#include "sharing/google_sign_in.h"

#include "sharing/answer_text.h"
#include "sharing/http_call.h"
#include "sharing/loopback_listener.h"
#include "sharing/pkce.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

// Gives the percent-decoded value, or an empty string when the parameter is absent.
QString queryValue(const QUrlQuery &query, const char *name)
{
    return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

QByteArray formEncoded(const QString &text) { return QUrl::toPercentEncoding(text); }

// A JSON object from an answer, or what is wrong with it.
Result<QJsonObject> jsonObject(const HttpAnswer &answer)
{
    const auto bytes = answerJson(answer.contentType, answer.body);
    if (!bytes.ok())
        return Result<QJsonObject>::failure(bytes.error());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.value(), &error);
    if (error.error != QJsonParseError::NoError)
        return Result<QJsonObject>::failure(QStringLiteral("the answer is not valid JSON (%1)").arg(error.errorString()));
    if (!document.isObject())
        return Result<QJsonObject>::failure(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

// An answer body for a message, with any session token in it hidden: messages end up in logs.
QString bodyForMessage(const HttpAnswer &answer)
{
    const auto text = answerText(answer.contentType, answer.body);
    // Text that cannot be decoded is read as Latin-1, which accepts any byte, so the message still
    // shows something.
    const QString body = text.ok() ? text.value() : QString::fromLatin1(answer.body);
    // A body that is not a JSON object gives an empty object here, holds no "token" and is
    // returned as it came. {"token":"x","a":1} is written out anew as {"a":1,"token":"(hidden)"}.
    QJsonObject object = QJsonDocument::fromJson(body.toUtf8()).object();
    if (!object.contains(QLatin1String("token")))
        return body;
    object.insert(QLatin1String("token"), QStringLiteral("(hidden)"));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

GoogleSignIn::GoogleSignIn(OAuthConfig config, QNetworkAccessManager &network, Launcher launcher, QObject *parent)
    : QObject(parent), config_(std::move(config)), network_(network), launcher_(std::move(launcher))
{
}

GoogleSignIn::~GoogleSignIn() = default;

bool GoogleSignIn::isListening() const { return loopbackServer_ && loopbackServer_->isListening(); }

void GoogleSignIn::auth(TokenCallback done)
{
    // A cached token opens no browser, yet is still delivered after the current event, so callers
    // see the same order in both cases.
    if (cachedToken_)
        return later(this, [done, token = *cachedToken_] { done(token); });
    // Checked before the browser opens: the code, the client secret and the identity token must not travel in clear.
    for (const QUrl &url : {config_.googleTokenEndpoint, config_.backendAuthUrl}) {
        if (!mayCarryCredentials(url))
            return later(this, [done, message = credentialsRefusal(url)] { done(Result<QString>::failure(message)); });
    }
    authWithGoogle([this, done](Result<GoogleGrant> grant) {
        if (!grant.ok())
            return done(Result<QString>::failure(grant.error()));
        // The grant's finish function is carried along so that the browser page is answered only
        // after the backend has decided. On both paths it runs before done, so the listener is
        // closed by the time the caller hears of the outcome.
        authWithBackend(grant.value().idToken, [this, done, finish = grant.value().finish](const Result<QString> &token) {
            if (!token.ok()) {
                finish(false);
                return done(token);
            }
            // When two sign-ins overlap, the first token to arrive stays cached; the second caller
            // still receives its own.
            if (!cachedToken_)
                cachedToken_ = token.value();
            finish(true);
            done(token);
        });
    });
}

QUrl GoogleSignIn::authorizationUrl(const QByteArray &challenge, const QByteArray &state) const
{
    QUrl url = config_.googleAuthEndpoint;
    // Starts from the endpoint's own query, so parameters already in the configured address are
    // kept.
    QUrlQuery query(url);
    const QList<std::pair<const char *, QString>> parameters{
        {"response_type", QStringLiteral("code")},
        {"client_id", config_.clientId},
        {"redirect_uri", config_.redirectText()},
        {"code_challenge", QString::fromLatin1(challenge)},
        {"code_challenge_method", QStringLiteral("S256")},
        {"scope", QStringLiteral("email openid")},
        {"state", QString::fromLatin1(state)},
    };
    // QUrlQuery expects values that are already encoded, so reserved characters are escaped first:
    // "email openid" becomes "email%20openid", and an "&" inside a value cannot start a new
    // parameter.
    for (const auto &[name, value] : parameters)
        query.addQueryItem(QLatin1String(name), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

void GoogleSignIn::authWithGoogle(GrantCallback done)
{
    QRandomGenerator &random = *QRandomGenerator::system();
    // The verifier stays in this process until the code exchange; the browser's address carries
    // just its SHA-256 challenge. A code caught on the way is of no use without the verifier.
    const QByteArray verifier = Pkce::makeVerifier(random);
    const QByteArray state = Pkce::makeState(random);
    auto listener = redirect(authorizationUrl(Pkce::challengeS256(verifier), state));
    if (!listener.ok())
        return later(this, [done, message = listener.error()] { done(Result<GoogleGrant>::failure(message)); });

    // The state sent in the address is handed to the listener too, which ties the awaited redirect
    // to this sign-in.
    listener.value()->await(state, [this, done, verifier](Result<std::shared_ptr<BrowserRedirect>> got) {
        if (!got.ok())
            return done(Result<GoogleGrant>::failure(got.error()));
        const std::shared_ptr<BrowserRedirect> request = got.value();
        const QUrlQuery query(request->url());
        // Google reports a refusal, such as the user declining, as an "error" parameter in the
        // redirect. There is no code to exchange then, so the page is answered at once.
        if (query.hasQueryItem(QStringLiteral("error"))) {
            finishBrowserFlow(*request, false);
            return done(Result<GoogleGrant>::failure(QStringLiteral("Authorization failed: ") + queryValue(query, "error")));
        }
        // A failed exchange leaves the browser unanswered and the listener bound for the next sign-in.
        exchangeCode(queryValue(query, "code"), verifier, [this, done, request](Result<QJsonObject> credentials) {
            if (!credentials.ok())
                return done(Result<GoogleGrant>::failure(credentials.error()));
            const auto idToken = requireIdToken(credentials.value());
            if (!idToken.ok())
                return done(Result<GoogleGrant>::failure(idToken.error()));
            // The finish function holds the shared request, which keeps the browser's connection
            // object alive until the backend has answered.
            done(GoogleGrant{[this, request](bool ok) { finishBrowserFlow(*request, ok); }, idToken.value()});
        });
    });
}

// Binds the port before launching the browser, as the redirect could otherwise arrive with nobody
// listening. A listener still bound from an earlier sign-in is used again, since binding the same
// port a second time would fail. The listener gets this object as parent.
Result<LoopbackListener *> GoogleSignIn::redirect(const QUrl &url)
{
    if (!isListening()) {
        auto bound = LoopbackListener::bind(quint16(config_.redirectUrl.port()), this);
        if (!bound.ok())
            return bound;
        loopbackServer_ = bound.value();
    }
    // A missing launcher counts as a failed launch. The listener is closed then, because no
    // redirect will come to it.
    if (!launcher_ || !launcher_(url)) {
        loopbackServer_->close();
        loopbackServer_ = nullptr;
        return Result<LoopbackListener *>::failure(QStringLiteral("Could not launch authentication URL"));
    }
    return loopbackServer_.data();
}

void GoogleSignIn::exchangeCode(const QString &code, const QByteArray &verifier, CredentialsCallback done)
{
    HttpRequest request;
    request.method = "POST";
    request.url = config_.googleTokenEndpoint;
    // RFC 6749 2.3.1: the identifier and secret are form-encoded before they are joined.
    const QByteArray basic = (formEncoded(config_.clientId) + ':' + formEncoded(config_.clientSecret)).toBase64();
    request.headers = {{"Authorization", "Basic " + basic},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    // The redirect address must be the same text as in authorizationUrl, or the token endpoint
    // rejects the code; both take it from config_.redirectText().
    request.body = "grant_type=authorization_code&code=" + formEncoded(code) + "&redirect_uri="
        + formEncoded(config_.redirectText()) + "&code_verifier=" + verifier;
    // Token answers are small, so 1 MiB is ample and keeps a runaway answer from being read into
    // memory.
    request.maxAnswerBytes = 1024 * 1024;
    sendHttp(network_, std::move(request), this, [done](Result<HttpAnswer> answer) {
        using R = Result<QJsonObject>;
        if (!answer.ok())
            return done(R::failure(QStringLiteral("Token exchange failed: ") + answer.error()));
        // Parsed before the status is looked at, because an error status may come with a JSON body
        // naming the error. A parse failure matters by itself only for a 2xx answer.
        const auto object = jsonObject(answer.value());
        const int status = answer.value().status;
        if (status < 200 || status > 299) {
            // An OAuth error answer names the error; its body holds nothing secret.
            const QString error = object.ok() ? object.value().value(QLatin1String("error")).toString() : QString();
            return done(R::failure(QStringLiteral("Token exchange failed: %1 %2").arg(status).arg(error)));
        }
        if (!object.ok())
            return done(R::failure(QStringLiteral("Token exchange failed: ") + object.error()));
        const QJsonObject credentials = object.value();
        // The type is compared without regard to case, so "Bearer" and "bearer" both pass; a
        // missing type reads as empty text and fails.
        if (!credentials.value(QLatin1String("access_token")).isString()
            || credentials.value(QLatin1String("token_type")).toString().compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0)
            return done(R::failure(QStringLiteral("Token exchange failed: the answer holds no bearer access token")));
        done(credentials);
    });
}

Result<QString> GoogleSignIn::requireIdToken(const QJsonObject &credentials)
{
    const QJsonValue idToken = credentials.value(QLatin1String("id_token"));
    // An absent key gives an undefined value, which is not a string, so missing, null and empty
    // tokens all end in the same message.
    if (!idToken.isString() || idToken.toString().isEmpty())
        return Result<QString>::failure(QStringLiteral("Google credentials did not include an idToken."));
    return idToken.toString();
}

void GoogleSignIn::authWithBackend(const QString &idToken, TokenCallback done)
{
    HttpRequest request;
    request.method = "POST";
    request.url = config_.backendAuthUrl;
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    // Built by the JSON writer rather than by joining text, so the token is quoted and escaped
    // correctly whatever it holds.
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("idToken"), idToken}}).toJson(QJsonDocument::Compact);
    request.maxAnswerBytes = 1024 * 1024;
    sendHttp(network_, std::move(request), this, [done](Result<HttpAnswer> answer) {
        using R = Result<QString>;
        if (!answer.ok())
            return done(R::failure(QStringLiteral("Backend authentication failed: ") + answer.error()));
        // Exactly 200 is required here, whereas the token exchange takes any 2xx. The body goes
        // into the message through bodyForMessage, which masks a "token" entry.
        if (answer.value().status != 200) {
            return done(R::failure(QStringLiteral("Backend authentication failed: %1 %2")
                                       .arg(answer.value().status)
                                       .arg(bodyForMessage(answer.value()))));
        }
        const auto object = jsonObject(answer.value());
        if (!object.ok())
            return done(R::failure(QStringLiteral("Backend authentication failed: ") + object.error()));
        const QJsonValue token = object.value().value(QLatin1String("token"));
        if (!token.isString())
            return done(R::failure(QStringLiteral("Backend authentication failed: the answer has no text \"token\"")));
        done(token.toString());
    });
}

// The page is answered before the listener is closed, so that the browser gets its reply first.
// The listener may be gone already, hence the null check.
void GoogleSignIn::finishBrowserFlow(BrowserRedirect &request, bool ok)
{
    request.answer(ok);
    LoopbackListener *listener = request.listener();
    if (listener)
        listener->close();
    // Cleared only if the member still points to this request's listener; one bound since by a
    // newer sign-in stays in place.
    if (loopbackServer_ == listener)
        loopbackServer_ = nullptr;
}
