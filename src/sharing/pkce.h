#pragma once

#include <QByteArray>

class QRandomGenerator;

// Proof Key for Code Exchange (RFC 7636) and the anti-forgery state of one sign-in.
namespace Pkce {

constexpr int verifierLength = 128;

// 128 characters drawn uniformly from the 66 unreserved characters.
QByteArray makeVerifier(QRandomGenerator &random);
// base64url of the verifier's SHA-256 digest, without padding.
QByteArray challengeS256(const QByteArray &verifier);
// 32 random bytes in base64url: ties the redirect to the sign-in that asked for it.
QByteArray makeState(QRandomGenerator &random);

}  // namespace Pkce
