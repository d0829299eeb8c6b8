#pragma once

#include "identity/jwt.h"
#include "outbox.h"
#include "quotas.h"
#include "streamed_body.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponse>

#include <optional>

class DeckStore;
class DevIdentity;
class KeySource;
class Sessions;
class SpentIdTokens;

// The HTTP interface of the deck exchange: sign-in, publishing, assets, search and
// fetching, plus the development identity provider's pages when there is one.
class ExchangeServer : public QAbstractHttpServer {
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
    explicit ExchangeServer(Config config, QObject *parent = nullptr);
    void setConfig(Config config) { config_ = std::move(config); }
    // Asset uploads, checked by their head and stored as their body arrives; other
    // requests are left to the HTTP server.
    BodyTaking takeBody(const RequestHead &head);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // Answered through the connection's outbox once the signing keys are at hand.
    void signIn(const QByteArray &body, QHttpServerResponder &&responder, QTcpSocket *socket);
    QHttpServerResponse signInAnswer(const QByteArray &token, const KeySet &keys);
    Answer route(const QHttpServerRequest &request);
    QHttpServerResponse publish(const QHttpServerRequest &request);
    QHttpServerResponse signOut(const QHttpServerRequest &request);
    QHttpServerResponse uploadAsset(const QHttpServerRequest &request, qint64 serverId);
    Answer downloadAsset(qint64 serverId, qint64 assetId);
    // The account of the request's bearer token, or empty.
    QString account(const QHttpServerRequest &request) const;
    // A refusal when the account has sent more than its quota allows lately.
    std::optional<QHttpServerResponse> overRate(const QString &account);
    // Why the uploader may not add an asset to the deck now, whatever the body holds.
    std::optional<QHttpServerResponse> uploadRefused(const QString &uploader, qint64 serverId);
    static qint64 bodyLimitFor(const QHttpServerRequest &request);

    Config config_;
};
