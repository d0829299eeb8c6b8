#include "exchange/exchange_server.h"

#include "core/records/deck.h"
#include "core/records/item_json.h"
#include "core/rules/name_rules.h"
#include "exchange/asset_body.h"
#include "exchange/asset_names.h"
#include "exchange/exchange_limits.h"
#include "exchange/http_util.h"
#include "exchange/identity/dev_identity.h"
#include "exchange/identity/key_source.h"
#include "exchange/identity/sessions.h"
#include "exchange/identity/spent_id_tokens.h"
#include "exchange/multipart.h"
#include "exchange/store/deck_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace {

using S = HttpStatus;

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

HttpAnswer json(const QByteArray &bytes) { return HttpAnswer::json(bytes); }

HttpAnswer notFound() { return textResponse("not found", S::NotFound); }

HttpAnswer notFoundOrUnavailable(bool failed) { return failed ? storeUnavailable() : notFound(); }

HttpAnswer refusal(const OverQuota &over) { return textResponse(over.message, HttpStatus(over.status)); }

HttpAnswer methodNotAllowed() { return textResponse("method not allowed", S::MethodNotAllowed); }

// The token of an "Authorization: Bearer" header, or empty.
QByteArray bearerToken(const QByteArray &authorization)
{
    if (authorization.size() <= 7 || authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return authorization.mid(7).trimmed();
}

QByteArray bearerToken(const HttpRequest &request) { return bearerToken(request.header("Authorization")); }

// A download's bytes: in memory, shared with the connection; or read a slice at a time
// as the connection drains, so that a download holds a slice of memory, not the file.
HttpAnswer downloadOf(AssetBody body)
{
    if (!body.file) {
        HttpAnswer answer = HttpAnswer::json(std::move(body.bytes));
        answer.contentType = body.contentType;
        return answer;
    }
    if (!body.file->open(QIODevice::ReadOnly) && body.current) {
        // Replaced since it was looked up: its successor is sent.
        auto now = body.current();
        if (now.failed())
            return storeUnavailable();
        body.file = now.found() ? std::move(*now) : nullptr;
    }
    if (!body.file)
        return notFound();
    // Named by its row a moment ago: not opening it now is a failure to read the store.
    if (!body.file->isOpen() && !body.file->open(QIODevice::ReadOnly))
        return storeUnavailable();
    HttpAnswer answer = HttpAnswer::json({});
    answer.contentType = body.contentType;
    answer.length = body.file->size();
    answer.pull = std::make_shared<HttpAnswer::Pull>(
        [file = std::shared_ptr<QIODevice>(std::move(body.file))](qint64 most) -> std::optional<QByteArray> {
            QByteArray slice = file->read(most);
            if (slice.isEmpty())
                return std::nullopt;
            return slice;
        });
    return answer;
}

// An upload read as it arrives: its file's bytes written out as they come, checked
// and added as the deck's asset once the body is whole, as a whole body would be.
// Its bytes count against the uploader's quota while it arrives: at least what its
// length announces, and what has come so far of a body of untold length.
class AssetUpload : public BodySink {
public:
    AssetUpload(const ExchangeServer::Config &config, UploadsInFlight &inFlight, UploadsInFlight::Claim claim,
                qint64 serverId, QString uploader, const QByteArray &contentType,
                std::unique_ptr<DeckStore::AssetWriter> writer)
        : config_(config), inFlight_(inFlight), claim_(std::move(claim)), serverId_(serverId),
          uploader_(std::move(uploader)), writer_(std::move(writer)),
          reader_(contentType, [this](QByteArrayView bytes) { take(bytes); })
    {
    }

    void write(QByteArrayView bytes) override { reader_.feed(bytes); }

    void finish(Reply reply) override
    {
        reply.send(stored());
        claim_.release();
    }

private:
    // Claims grow by this much at a time, each step checked against the quota.
    static constexpr qint64 claimStep = 1024 * 1024;

    HttpAnswer stored()
    {
        if (over_)
            return refusal(*over_);
        const auto filename = reader_.finish();
        if (!filename.ok()) {
            const QByteArray text = "expected one multipart part \"file\": " + filename.error().toUtf8();
            return textResponse(text, S::BadRequest);
        }
        if (!isValidAssetFileName(filename.value()))
            return textResponse("bad file name", S::BadRequest);
        if (size_ > limits::assetBytes)
            return textResponse("asset too large", S::PayloadTooLarge);
        const QString name = QString::fromUtf8(filename.value());
        DeckStore &store = writer_->store();
        auto turn = store.ownerTurn(uploader_);
        if (!turn)
            return storeUnavailable();
        const qint64 others = inFlight_.bytes(uploader_) - claim_.bytes();
        if (const auto over = overAssetQuota(store, config_.quotas, uploader_, serverId_, name, size_, others))
            return refusal(*over);
        if (!written_)
            return textResponse("could not store the asset", S::InternalServerError);
        const auto stored = writer_->addAsset(serverId_, name);
        if (!stored.ok() || !turn->commit() || !writer_->commit())
            return textResponse("could not store the asset", S::InternalServerError);
        return json(stored.value());
    }

    void take(QByteArrayView bytes)
    {
        size_ += bytes.size();
        // Past the limit or the quota it is refused: nothing more is kept.
        if (size_ > limits::assetBytes || !written_ || over_ || !claimed())
            return;
        written_ = writer_->write(bytes);
    }

    // Whether the bytes come so far are within what the upload may hold; once they
    // are not, it gives back its claim and is refused.
    bool claimed()
    {
        if (size_ <= claim_.bytes())
            return true;
        const qint64 others = inFlight_.bytes(uploader_) - claim_.bytes();
        // A step ahead spares reading the quota for every slice; when the step does
        // not fit, exactly what has come may.
        for (const qint64 wanted : {qMin(size_ + claimStep, limits::assetBytes), size_}) {
            over_ = overAssetQuotaAhead(*config_.decks, config_.quotas, uploader_, serverId_, wanted, others);
            if (!over_) {
                claim_.hold(wanted);
                return true;
            }
        }
        claim_.release();
        return false;
    }

    const ExchangeServer::Config &config_;
    UploadsInFlight &inFlight_;
    UploadsInFlight::Claim claim_;
    qint64 serverId_;
    QString uploader_;
    std::unique_ptr<DeckStore::AssetWriter> writer_;
    MultipartReader reader_;
    qint64 size_ = 0;
    bool written_ = true;
    std::optional<OverQuota> over_;
};

}  // namespace

Decision ExchangeServer::decide(const HttpRequest &head)
{
    if (std::holds_alternative<route::Publish>(head.route)) {
        // Nobody's deck is read before it is known whose it is.
        const auto owner = account(head);
        if (!owner.found())
            return owner.failed() ? storeUnavailable() : textResponse("sign in first", S::Unauthorized);
        return ReadWhole{};
    }
    if (const auto *upload = std::get_if<route::UploadAsset>(&head.route))
        return takeUpload(head, upload->serverId);
    return ReadWhole{};
}

void ExchangeServer::handle(HttpRequest request, Reply reply)
{
    if (std::holds_alternative<route::SignIn>(request.route))
        return signIn(request.body, std::move(reply));
    reply.send(route(request));
}

HttpAnswer ExchangeServer::route(const HttpRequest &request)
{
    const Route &route = request.route;
    if (config_.devIdentity) {
        if (auto answer = config_.devIdentity->handle(request))
            return std::move(*answer);
    }
    if (std::holds_alternative<route::SignOut>(route))
        return signOut(request);
    if (std::holds_alternative<route::Publish>(route))
        return publish(request);
    if (std::holds_alternative<route::Search>(route)) {
        const auto found = config_.decks->search(QString::fromUtf8(request.body));
        return found.failed() ? storeUnavailable() : json(*found);
    }
    if (const auto *fetch = std::get_if<route::FetchDeck>(&route))
        return fetchDeck(fetch->serverId);
    if (const auto *list = std::get_if<route::ListAssets>(&route))
        return listAssets(list->serverId, request.query());
    if (const auto *download = std::get_if<route::DownloadAsset>(&route))
        return downloadAsset(download->serverId, download->assetId);
    if (std::holds_alternative<route::MethodNotAllowed>(route))
        return methodNotAllowed();
    // The development provider's routes without one, and everything else.
    return notFound();
}

HttpAnswer ExchangeServer::listAssets(qint64 serverId, QByteArrayView query)
{
    qint64 after = 0;
    const QString given = QUrlQuery(QString::fromUtf8(query)).queryItemValue(QStringLiteral("after"));
    if (!given.isEmpty()) {
        bool ok = false;
        after = given.toLongLong(&ok);
        if (!ok || after < 0)
            return textResponse("\"after\" is not an asset id", S::BadRequest);
    }
    const auto assets = config_.decks->assetList(serverId, after);
    return assets.found() ? json(*assets) : notFoundOrUnavailable(assets.failed());
}

HttpAnswer ExchangeServer::fetchDeck(qint64 serverId)
{
    auto text = config_.decks->body(serverId);
    if (!text.found())
        return notFoundOrUnavailable(text.failed());
    // Shares the bytes the cache keeps.
    return json(*text);
}

void ExchangeServer::signIn(const QByteArray &body, Reply reply)
{
    const QJsonValue idToken = QJsonDocument::fromJson(body).object().value(QLatin1String("idToken"));
    if (!idToken.isString())
        return reply.send(textResponse("idToken missing", S::Unauthorized));
    const QByteArray token = idToken.toString().toUtf8();
    // The keys may have to be fetched first; an answer for a client gone by then is dropped.
    config_.keys->withKeys(jwtKeyId(token), [this, token, answer = std::make_shared<Reply>(std::move(reply))](const KeySet &keys) {
        answer->send(signInAnswer(token, keys));
    });
}

HttpAnswer ExchangeServer::signInAnswer(const QByteArray &token, const KeySet &keys)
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
        return storeUnavailable();
    }
    const QString account = claims.value().value(QLatin1String("iss")).toString() + QLatin1Char(' ')
        + claims.value().value(QLatin1String("sub")).toString();
    const QByteArray session = config_.sessions->issue(account, now());
    if (session.isEmpty()) {
        // The token stays good for another try.
        config_.spentIdTokens->forget(fingerprint);
        return storeUnavailable();
    }
    return jsonResponse(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(session)}});
}

Decision ExchangeServer::takeUpload(const HttpRequest &head, qint64 serverId)
{
    // Refused as a whole body would be, before any of it is read.
    const auto uploader = account(head);
    if (uploader.failed())
        return storeUnavailable();
    if (auto refused = uploadRefused(uploader.found() ? *uploader : QString(), serverId))
        return std::move(*refused);
    // The least the content can be: refused now only if even that is over the quota
    // with the account's other uploads under way, so that an upload that fits is never
    // refused for its framing; the exact check follows once the content is read. A
    // chunked body tells nothing ahead: it claims its bytes as they come.
    const qint64 least = qMin(qMax<qint64>(0, head.contentLength - limits::multipartOverhead), limits::assetBytes);
    const qint64 others = inFlight_.bytes(*uploader);
    if (const auto over = overAssetQuotaAhead(*config_.decks, config_.quotas, *uploader, serverId, least, others))
        return refusal(*over);
    // Somewhere to write it, or on PostgreSQL a connection, before the body is read.
    auto writer = config_.decks->assetWriter();
    if (!writer)
        return storeUnavailable();
    auto claim = inFlight_.claim(*uploader);
    claim.hold(assetCost(least));
    return std::make_unique<AssetUpload>(config_, inFlight_, std::move(claim), serverId, *uploader,
                                         head.header("Content-Type"), std::move(writer));
}

Lookup<QString> ExchangeServer::account(const HttpRequest &request) const
{
    const QByteArray token = bearerToken(request);
    return token.isEmpty() ? Lookup<QString>(std::nullopt) : config_.sessions->account(token, now());
}

HttpAnswer ExchangeServer::signOut(const HttpRequest &request)
{
    // Only the presented session ends; the account's others stay signed in.
    if (!config_.sessions->revoke(bearerToken(request), now()))
        return textResponse("not signed in: no live session for this token", S::Unauthorized);
    return HttpAnswer::empty(int(S::NoContent));
}

std::optional<HttpAnswer> ExchangeServer::overRate(const QString &account)
{
    RequestRate *rate = config_.requestRate;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const auto admission = rate ? rate->admit(account, nowMs) : RequestRate::Admission::Admitted;
    if (admission == RequestRate::Admission::Admitted)
        return std::nullopt;
    if (admission == RequestRate::Admission::Failed)
        return storeUnavailable();
    const QByteArray text = "too many requests: an account may publish or upload " + QByteArray::number(rate->perMinute())
        + " times a minute; nothing was stored, try again shortly";
    return textResponse(text, S::TooManyRequests).withHeader("Retry-After", QByteArray::number(qMax(1, rate->secondsToWait(account, nowMs))));
}

HttpAnswer ExchangeServer::publish(const HttpRequest &request)
{
    const auto signedIn = account(request);
    if (!signedIn.found())
        return signedIn.failed() ? storeUnavailable() : textResponse("sign in first", S::Unauthorized);
    const QString owner = *signedIn;
    if (auto refused = overRate(owner))
        return std::move(*refused);
    const QByteArray &body = request.body;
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
        return textResponse(text, S::BadRequest);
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
        return textResponse(text, S::BadRequest);
    }
    // Checked and stored in one turn: two publications at once cannot both fit in what one had left.
    auto turn = config_.decks->ownerTurn(owner);
    if (!turn)
        return storeUnavailable();
    if (const auto over = overPublishQuota(*config_.decks, config_.quotas, owner, deckId, body.size()))
        return refusal(*over);
    const auto alias = config_.decks->publish(owner, deckId, deck->name, body, now());
    if (!alias.ok() || !turn->commit())
        return textResponse("could not store the deck", S::InternalServerError);
    return json(alias.value());
}

std::optional<HttpAnswer> ExchangeServer::uploadRefused(const QString &uploader, qint64 serverId)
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

HttpAnswer ExchangeServer::downloadAsset(qint64 serverId, qint64 assetId)
{
    auto body = config_.decks->asset(serverId, assetId);
    if (!body.found())
        return notFoundOrUnavailable(body.failed());
    if (!body->nginxPlace.isEmpty()) {
        HttpAnswer answer = HttpAnswer::empty(int(S::Ok));
        answer.contentType = body->contentType;
        return std::move(answer).withHeader("X-Accel-Redirect", body->nginxPlace);
    }
    return downloadOf(std::move(*body));
}
