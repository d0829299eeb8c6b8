#pragma once

#include "core/records/result.h"
#include "sharing/oauth_config.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BrowserRedirect;
class LoopbackListener;
class QNetworkAccessManager;

// Gets the deck exchange's session token: signs the user in through the system
// browser (authorization code grant with PKCE, redirect to a listener on loopback),
// then trades the identity token for the exchange's own. The token is kept for the
// rest of the run and never written anywhere.
class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    // Opens the address in the user's browser; false when it could not.
    using Launcher = std::function<bool(const QUrl &)>;
    using TokenCallback = std::function<void(const Result<QString> &)>;

    GoogleSignIn(OAuthConfig config, QNetworkAccessManager &network, Launcher launcher, QObject *parent = nullptr);
    ~GoogleSignIn() override;

    // Gives the token after the current event: the kept one, or one from a new sign-in.
    // Each call made while none is kept starts a sign-in of its own.
    void auth(TokenCallback done);
    const std::optional<QString> &cachedToken() const { return cachedToken_; }
    // Whether the loopback listener is bound: while a sign-in waits for the browser,
    // and after a failed token exchange, until the next sign-in reuses it.
    bool isListening() const;

private:
    struct GoogleGrant {
        std::function<void(bool)> finish;  // answers the browser and closes the listener
        QString idToken;
    };
    using GrantCallback = std::function<void(Result<GoogleGrant>)>;
    using CredentialsCallback = std::function<void(Result<QJsonObject>)>;

    void authWithGoogle(GrantCallback done);
    void authWithBackend(const QString &idToken, TokenCallback done);
    Result<LoopbackListener *> redirect(const QUrl &url);
    QUrl authorizationUrl(const QByteArray &challenge, const QByteArray &state) const;
    void exchangeCode(const QString &code, const QByteArray &verifier, CredentialsCallback done);
    void finishBrowserFlow(BrowserRedirect &request, bool ok);
    static Result<QString> requireIdToken(const QJsonObject &credentials);

    OAuthConfig config_;
    QNetworkAccessManager &network_;
    Launcher launcher_;
    std::optional<QString> cachedToken_;
    QPointer<LoopbackListener> loopbackServer_;
};
