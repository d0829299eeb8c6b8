#pragma once

#include "sharing/exchange_client.h"
#include "sharing/google_sign_in.h"
#include "sharing/oauth_config.h"

#include <QNetworkAccessManager>

class SaveNLoad;

// What the window needs to share decks: one network access, the sign-in that
// keeps the session token for the run, and the exchange client that uses it.
class SharingServices {
public:
    SharingServices(const OAuthConfig &config, SaveNLoad &store, GoogleSignIn::Launcher launcher);
    SharingServices(const SharingServices &) = delete;
    SharingServices &operator=(const SharingServices &) = delete;

    GoogleSignIn &signIn() { return signIn_; }
    ExchangeClient &client() { return client_; }

private:
    QNetworkAccessManager network_;
    GoogleSignIn signIn_;
    ExchangeClient client_;
};
