#pragma once

#include "exchange/http/http_handler.h"
#include "exchange/identity/jwt.h"
#include "exchange/lookup.h"
#include "exchange/quotas.h"
#include "exchange/uploads_in_flight.h"

#include <optional>

class DeckStore;
class DevIdentity;
class KeySource;
class Sessions;
class SpentIdTokens;

// The HTTP interface of the deck exchange: sign-in, publishing, assets, search and
// fetching, plus the development identity provider's pages when there is one.
class ExchangeServer : public HttpHandler {
public:
    struct Config {
        DeckStore *decks = nullptr;
        Sessions *sessions = nullptr;
        KeySource *keys = nullptr;
        DevIdentity *devIdentity = nullptr;  // none outside development
        QStringList issuers;                 // accepted "iss" of ID tokens
        QString audience;                    // the OAuth client identifier
        Quotas quotas;
        RequestRate *requestRate = nullptr;  // counts each account's publications and uploads
        SpentIdTokens *spentIdTokens = nullptr;
    };
    explicit ExchangeServer(Config config) : config_(std::move(config)) {}
    void setConfig(Config config) { config_ = std::move(config); }

    // Publishing and uploads are refused by their head when they would be refused
    // anyway; uploads are stored as their body arrives.
    Decision decide(const HttpRequest &head) override;
    void handle(HttpRequest request, Reply reply) override;

private:
    // Answered once the signing keys are at hand.
    void signIn(const QByteArray &body, Reply reply);
    HttpAnswer signInAnswer(const QByteArray &token, const KeySet &keys);
    HttpAnswer route(const HttpRequest &request);
    HttpAnswer publish(const HttpRequest &request);
    HttpAnswer signOut(const HttpRequest &request);
    HttpAnswer fetchDeck(qint64 serverId);
    HttpAnswer listAssets(qint64 serverId, QByteArrayView query);
    HttpAnswer downloadAsset(qint64 serverId, qint64 assetId);
    Decision takeUpload(const HttpRequest &head, qint64 serverId);
    // The account of the request's bearer token; nothing without a live session.
    Lookup<QString> account(const HttpRequest &request) const;
    // A refusal when the account has sent more than its quota allows lately.
    std::optional<HttpAnswer> overRate(const QString &account);
    // Why the uploader may not add an asset to the deck now, whatever the body holds.
    std::optional<HttpAnswer> uploadRefused(const QString &uploader, qint64 serverId);

    Config config_;
    UploadsInFlight inFlight_;
};
