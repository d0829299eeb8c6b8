#pragma once

#include "core/records/result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// Where the sign-in and the deck exchange live for this deployment. Each value comes
// from its environment variable, else from the deployment file, else the default:
//
//   variable                       deployment file key   default
//   QUENNEL_EXCHANGE_URL           exchange/url          http://127.0.0.1:8765
//   QUENNEL_OAUTH_AUTH_ENDPOINT    oauth/auth_endpoint   <exchange>/dev/oauth/authorize
//   QUENNEL_OAUTH_TOKEN_ENDPOINT   oauth/token_endpoint  <exchange>/dev/oauth/token
//   QUENNEL_OAUTH_CLIENT_ID        oauth/client_id       quennel-desktop
//   QUENNEL_OAUTH_CLIENT_SECRET    oauth/client_secret   (empty)
//
// The defaults are the local exchange server with its development identity provider.
// Its client secret is never in the source: the run script hands it over in
// QUENNEL_OAUTH_CLIENT_SECRET.
struct OAuthConfig {
    QUrl exchangeBase;  // no trailing slash; request paths ("/api/...") are appended
    QUrl googleAuthEndpoint;
    QUrl googleTokenEndpoint;
    QUrl redirectUrl;     // http://127.0.0.1:8888; the loopback listener binds its port
    QUrl backendAuthUrl;  // exchangeBase + "/api/auth/google"
    QString clientId;
    QString clientSecret;

    // The redirect address as sent in "redirect_uri": scheme, "://", address, ":", port.
    QString redirectText() const;
    // The exchange base followed by a path that starts with "/"; the path is taken as encoded.
    QUrl exchangeUrl(const QString &encodedPath) const;

    static Result<OAuthConfig> load(const QProcessEnvironment &environment, const QString &deploymentFile);
    // The deployment file installed with the program: <dir of the executable>/../share/quennel/deployment.ini
    // (with the install folders the build was configured with)
    // (an INI file with the groups [exchange] and [oauth] named above).
    static QString installedDeploymentFile();
};
