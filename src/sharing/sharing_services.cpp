/*
 * Hands one network manager to both parts and lets the client ask the sign-in for tokens.
 */
#include "sharing/sharing_services.h"

SharingServices::SharingServices(const OAuthConfig &config, SaveNLoad &store, GoogleSignIn::Launcher launcher)
    : signIn_(config, network_, std::move(launcher)),
      client_(config.exchangeBase, network_, store, [this](auto done) { signIn_.auth(std::move(done)); })
{
}
