#include "exchange_server.h"

#include "asset_names.h"
#include "core/records/deck.h"
#include "core/records/item_json.h"
#include "core/rules/name_rules.h"
#include "exchange_limits.h"
#include "http_util.h"
#include "identity/dev_identity.h"
#include "identity/key_source.h"
#include "identity/sessions.h"
#include "identity/spent_id_tokens.h"
#include "multipart.h"
#include "request_guard.h"
#include "request_head.h"
#include "store/deck_store.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

using S = QHttpServerResponse::StatusCode;
using Method = QHttpServerRequest::Method;

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

QHttpServerResponse json(const QByteArray &bytes) { return QHttpServerResponse("application/json", bytes); }

QHttpServerResponse notFound() { return textResponse("not found", S::NotFound); }

QHttpServerResponse notFoundOrUnavailable(bool failed) { return failed ? storeUnavailable() : notFound(); }

QHttpServerResponse refusal(const OverQuota &over) { return textResponse(over.message.constData(), over.status); }

// A positive decimal number as it appears in a path, or nothing.
std::optional<qint64> number(QStringView text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qint64 value = text.toLongLong();
    return value > 0 ? std::optional(value) : std::nullopt;
}

// The token of an "Authorization: Bearer" header, or empty.
QByteArray bearerToken(const QByteArray &authorization)
{
    if (authorization.size() <= 7 || authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return authorization.mid(7).trimmed();
}

QByteArray bearerToken(const QHttpServerRequest &request) { return bearerToken(headerValue(request, "Authorization")); }

PlainAnswer plain(const QHttpServerResponse &response)
{
    const QList<QByteArray> retryAfter = response.headers("Retry-After");
    return PlainAnswer{int(response.statusCode()), response.mimeType(), response.data(),
                       retryAfter.isEmpty() ? QByteArray() : retryAfter.first()};
}

// An upload read as it arrives: its file's bytes written out as they come, checked
// and added as the deck's asset once the body is whole, as a whole body would be.
class AssetUpload : public BodyReader {
public:
    AssetUpload(const ExchangeServer::Config &config, qint64 serverId, QString uploader, const QByteArray &contentType,
                std::unique_ptr<DeckStore::AssetWriter> writer)
        : config_(config), serverId_(serverId), uploader_(std::move(uploader)), writer_(std::move(writer)),
          reader_(contentType, [this](QByteArrayView bytes) { write(bytes); })
    {
    }

    void feed(QByteArrayView bytes) override { reader_.feed(bytes); }

    PlainAnswer finish() override
    {
        const auto filename = reader_.finish();
        if (!filename.ok()) {
            const QByteArray text = "expected one multipart part \"file\": " + filename.error().toUtf8();
            return plain(textResponse(text.constData(), S::BadRequest));
        }
        if (!isValidAssetFileName(filename.value()))
            return plain(textResponse("bad file name", S::BadRequest));
        if (size_ > limits::assetBytes)
            return plain(textResponse("asset too large", S::PayloadTooLarge));
        const QString name = QString::fromUtf8(filename.value());
        DeckStore &store = writer_->store();
        auto turn = store.ownerTurn(uploader_);
        if (!turn)
            return plain(textResponse("could not store the asset", S::InternalServerError));
        if (const auto over = overAssetQuota(store, config_.quotas, uploader_, serverId_, name, size_))
            return plain(refusal(*over));
        if (!written_)
            return plain(textResponse("could not store the asset", S::InternalServerError));
        const auto stored = writer_->addAsset(serverId_, name);
        if (!stored.ok() || !turn->commit() || !writer_->commit())
            return plain(textResponse("could not store the asset", S::InternalServerError));
        return plain(json(stored.value()));
    }

private:
    void write(QByteArrayView bytes)
    {
        size_ += bytes.size();
        // Past the limit it is refused: nothing more is kept.
        if (size_ > limits::assetBytes || !written_)
            return;
        written_ = writer_->write(bytes);
    }

    const ExchangeServer::Config &config_;
    qint64 serverId_;
    QString uploader_;
    std::unique_ptr<DeckStore::AssetWriter> writer_;
    MultipartReader reader_;
    qint64 size_ = 0;
    bool written_ = true;
};

}  // namespace

ExchangeServer::ExchangeServer(Config config, QObject *parent) : QAbstractHttpServer(parent), config_(std::move(config)) {}

bool ExchangeServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (request.url().path() == QLatin1String("/api/auth/google") && request.method() == Method::Post) {
        signIn(request.body(), makeResponder(request, socket), socket);
        return true;
    }
    Outbox::of(socket)->send(makeResponder(request, socket), route(request));
    return true;
}

void ExchangeServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Outbox::of(socket)->send(makeResponder(request, socket), notFound());
}

Answer ExchangeServer::route(const QHttpServerRequest &request)
{
    const QByteArray body = request.body();
    if (body.size() > bodyLimitFor(request))
        return textResponse("request body too large", S::PayloadTooLarge);
    if (config_.devIdentity) {
        if (auto answer = config_.devIdentity->handle(request, body))
            return std::move(*answer);
    }

    const QString path = request.url().path();
    const Method method = request.method();
    if (path == QLatin1String("/api/auth/signout"))
        return method == Method::Post ? signOut(request) : textResponse("method not allowed", S::MethodNotAllowed);
    const QList<QStringView> parts = QStringView(path).split(u'/');
    // parts[0] is the empty text before the leading slash.
    if (parts.size() < 3 || !parts[0].isEmpty() || parts[1] != u"api" || parts[2] != u"decks")
        return notFound();

    if (parts.size() == 3)
        return method == Method::Post ? publish(request) : textResponse("method not allowed", S::MethodNotAllowed);
    if (parts.size() == 4 && parts[3] == u"search") {
        if (method != Method::Get)
            return textResponse("method not allowed", S::MethodNotAllowed);
        const auto found = config_.decks->search(QString::fromUtf8(body));
        return found.failed() ? storeUnavailable() : json(*found);
    }
    const auto serverId = number(parts[3]);
    if (!serverId)
        return notFound();
    if (parts.size() == 4) {
        if (method != Method::Get)
            return textResponse("method not allowed", S::MethodNotAllowed);
        auto text = config_.decks->body(*serverId);
        if (!text.found())
            return notFoundOrUnavailable(text.failed());
        // Goes out as a download does, sharing the bytes the cache keeps.
        const qint64 size = text->size();
        return AssetBody{std::move(*text), nullptr, size, "application/json", {}};
    }
    if (parts[4] != u"assets" || parts.size() > 6)
        return notFound();
    if (parts.size() == 5) {
        if (method == Method::Post)
            return uploadAsset(request, *serverId);
        if (method != Method::Get)
            return textResponse("method not allowed", S::MethodNotAllowed);
        const auto list = config_.decks->assetList(*serverId);
        return list.found() ? json(*list) : notFoundOrUnavailable(list.failed());
    }
    const auto assetId = number(parts[5]);
    if (!assetId)
        return notFound();
    if (method != Method::Get)
        return textResponse("method not allowed", S::MethodNotAllowed);
    return downloadAsset(*serverId, *assetId);
}

qint64 ExchangeServer::bodyLimitFor(const QHttpServerRequest &request)
{
    const char *method = request.method() == Method::Post ? "POST" : "OTHER";
    return bodyLimit(method, request.url().path().toUtf8());
}

void ExchangeServer::signIn(const QByteArray &body, QHttpServerResponder &&responder, QTcpSocket *socket)
{
    if (body.size() > limits::smallBodyBytes)
        return Outbox::of(socket)->send(std::move(responder), textResponse("request body too large", S::PayloadTooLarge));
    const QJsonValue idToken = QJsonDocument::fromJson(body).object().value(QLatin1String("idToken"));
    if (!idToken.isString())
        return Outbox::of(socket)->send(std::move(responder), textResponse("idToken missing", S::Unauthorized));
    const QByteArray token = idToken.toString().toUtf8();
    auto answer = std::make_shared<QHttpServerResponder>(std::move(responder));
    // The keys may have to be fetched first; by then the client may have gone.
    config_.keys->withKeys(jwtKeyId(token), [this, token, answer, client = QPointer<QTcpSocket>(socket)](const KeySet &keys) {
        if (!client)
            return;
        Outbox::of(client)->send(std::move(*answer), signInAnswer(token, keys));
    });
}

QHttpServerResponse ExchangeServer::signInAnswer(const QByteArray &token, const KeySet &keys)
{
    const auto claims = verifyIdToken(token, keys, IdTokenCheck{config_.issuers, config_.audience, now()});
    if (!claims.ok())
        return textResponse("sign-in refused", S::Unauthorized);
    // One ID token, one session: a copy of the token that turns up later gets nothing.
    const QByteArray fingerprint = idTokenFingerprint(token);
    const qint64 expires = qint64(claims.value().value(QLatin1String("exp")).toDouble()) + idTokenLeewaySeconds;
    switch (config_.spentIdTokens->spend(fingerprint, expires, now())) {
    case SpentIdTokens::Outcome::Spent:
        break;
    case SpentIdTokens::Outcome::AlreadySpent:
        return textResponse("sign-in refused: this ID token was already used; sign in again", S::Unauthorized);
    case SpentIdTokens::Outcome::Full:
        return textResponse("too many sign-ins lately; try again later", S::TooManyRequests);
    case SpentIdTokens::Outcome::Failed:
        return textResponse("could not start a session", S::InternalServerError);
    }
    const QString account = claims.value().value(QLatin1String("iss")).toString() + QLatin1Char(' ')
        + claims.value().value(QLatin1String("sub")).toString();
    const QByteArray session = config_.sessions->issue(account, now());
    if (session.isEmpty()) {
        // The token stays good for another try.
        config_.spentIdTokens->forget(fingerprint);
        return textResponse("could not start a session", S::InternalServerError);
    }
    return QHttpServerResponse(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(session)}});
}

BodyTaking ExchangeServer::takeBody(const RequestHead &head)
{
    const QByteArray path = head.path();
    const QByteArrayView prefix = "/api/decks/";
    const QByteArrayView suffix = "/assets";
    if (head.method() != "POST" || !path.startsWith(prefix) || !path.endsWith(suffix)
        || path.size() <= prefix.size() + suffix.size())
        return {};
    const auto serverId = number(QString::fromLatin1(path.sliced(prefix.size(), path.size() - prefix.size() - suffix.size())));
    if (!serverId)
        return {};
    // Refused as a whole body would be, before any of it is read.
    const QByteArray token = bearerToken(head.authorization());
    const QString uploader = token.isEmpty() ? QString() : config_.sessions->account(token, now());
    if (auto refused = uploadRefused(uploader, *serverId))
        return plain(*refused);
    // The least the content can be: refused now only if even that is over the quota,
    // so that an upload that fits is never refused for its framing; the exact check
    // follows once the content is read.
    const qint64 least = qMax<qint64>(0, head.bodyLength() - limits::multipartOverhead);
    if (const auto over = overAssetQuotaAhead(*config_.decks, config_.quotas, uploader, *serverId, qMin(least, limits::assetBytes)))
        return plain(refusal(*over));
    // Somewhere to write it, or on PostgreSQL a connection, before the body is read.
    auto writer = config_.decks->assetWriter();
    if (!writer)
        return plain(storeUnavailable());
    return std::make_unique<AssetUpload>(config_, *serverId, uploader, head.contentType(), std::move(writer));
}

QString ExchangeServer::account(const QHttpServerRequest &request) const
{
    const QByteArray token = bearerToken(request);
    return token.isEmpty() ? QString() : config_.sessions->account(token, now());
}

QHttpServerResponse ExchangeServer::signOut(const QHttpServerRequest &request)
{
    // Only the presented session ends; the account's others stay signed in.
    if (!config_.sessions->revoke(bearerToken(request), now()))
        return textResponse("not signed in: no live session for this token", S::Unauthorized);
    return QHttpServerResponse(S::NoContent);
}

std::optional<QHttpServerResponse> ExchangeServer::overRate(const QString &account)
{
    RequestRate *rate = config_.requestRate;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (!rate || rate->admit(account, nowMs))
        return std::nullopt;
    const QByteArray text = "too many requests: an account may publish or upload " + QByteArray::number(rate->perMinute())
        + " times a minute; nothing was stored, try again shortly";
    QHttpServerResponse answer = textResponse(text.constData(), S::TooManyRequests);
    answer.setHeader("Retry-After", QByteArray::number(qMax(1, rate->secondsToWait(account, nowMs))));
    return answer;
}

QHttpServerResponse ExchangeServer::publish(const QHttpServerRequest &request)
{
    const QString owner = account(request);
    if (owner.isEmpty())
        return textResponse("sign in first", S::Unauthorized);
    if (auto refused = overRate(owner))
        return std::move(*refused);
    const QByteArray body = request.body();
    if (body.size() > limits::deckBytes)
        return textResponse("deck too large", S::PayloadTooLarge);
    // Only what the program itself would read back as a deck is kept.
    const auto item = itemFromJson(body);
    if (!item.ok() || !item.value().isDeck())
        return textResponse("not a deck", S::BadRequest);
    const Deck *deck = item.value().deck();
    // Names and ids are indexed for search and sent in its answers: a deck's body may be large, they may not.
    if (deck->name.size() > limits::deckNameChars) {
        static const QByteArray text = "deck name too long: at most " + QByteArray::number(limits::deckNameChars)
            + " characters; nothing was stored";
        return textResponse(text.constData(), S::BadRequest);
    }
    // Shown in every search's answers: it must read as it is.
    if (!readsAsWritten(deck->name))
        return textResponse("deck name holds a control, reordering or zero-width character; nothing was stored", S::BadRequest);
    const QByteArray deckId = deck->uniqueId.toUtf8();
    // Publishing again under an id replaces: decks without one would replace each other.
    if (deckId.isEmpty())
        return textResponse("deck id empty; nothing was stored", S::BadRequest);
    if (deckId.size() > limits::deckIdBytes) {
        static const QByteArray text = "deck id too long: at most " + QByteArray::number(limits::deckIdBytes)
            + " bytes; nothing was stored";
        return textResponse(text.constData(), S::BadRequest);
    }
    // Checked and stored in one turn: two publications at once cannot both fit in what one had left.
    auto turn = config_.decks->ownerTurn(owner);
    if (!turn)
        return textResponse("could not store the deck", S::InternalServerError);
    if (const auto over = overPublishQuota(*config_.decks, config_.quotas, owner, deckId, body.size()))
        return refusal(*over);
    const auto alias = config_.decks->publish(owner, deckId, deck->name, body, now());
    if (!alias.ok() || !turn->commit())
        return textResponse("could not store the deck", S::InternalServerError);
    return json(alias.value());
}

std::optional<QHttpServerResponse> ExchangeServer::uploadRefused(const QString &uploader, qint64 serverId)
{
    if (uploader.isEmpty())
        return textResponse("sign in first", S::Unauthorized);
    const auto owner = config_.decks->owner(serverId);
    if (!owner.found())
        return notFoundOrUnavailable(owner.failed());
    if (*owner != uploader)
        return textResponse("only the publisher may add assets", S::Forbidden);
    return overRate(uploader);
}

QHttpServerResponse ExchangeServer::uploadAsset(const QHttpServerRequest &request, qint64 serverId)
{
    const QString uploader = account(request);
    if (auto refused = uploadRefused(uploader, serverId))
        return std::move(*refused);
    const QByteArray body = request.body();
    const auto part = fileFromMultipart(headerValue(request, "Content-Type"), body);
    if (!part.ok()) {
        const QByteArray text = "expected one multipart part \"file\": " + part.error().toUtf8();
        return textResponse(text.constData(), S::BadRequest);
    }
    if (!isValidAssetFileName(part.value().filename))
        return textResponse("bad file name", S::BadRequest);
    if (part.value().content.size() > limits::assetBytes)
        return textResponse("asset too large", S::PayloadTooLarge);
    const QString filename = QString::fromUtf8(part.value().filename);
    const qint64 size = part.value().content.size();
    auto turn = config_.decks->ownerTurn(uploader);
    if (!turn)
        return textResponse("could not store the asset", S::InternalServerError);
    if (const auto over = overAssetQuota(*config_.decks, config_.quotas, uploader, serverId, filename, size))
        return refusal(*over);
    const auto stored = config_.decks->addAsset(serverId, filename, part.value().content);
    if (!stored.ok() || !turn->commit())
        return textResponse("could not store the asset", S::InternalServerError);
    return json(stored.value());
}

Answer ExchangeServer::downloadAsset(qint64 serverId, qint64 assetId)
{
    auto body = config_.decks->asset(serverId, assetId);
    if (!body.found())
        return notFoundOrUnavailable(body.failed());
    if (!body->nginxPlace.isEmpty()) {
        QHttpServerResponse response(body->contentType, QByteArray());
        response.setHeader("X-Accel-Redirect", body->nginxPlace);
        return response;
    }
    return std::move(*body);
}
