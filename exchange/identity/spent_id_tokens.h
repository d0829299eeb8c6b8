#pragma once

#include <QByteArray>
#include <QSqlDatabase>

// ID tokens already exchanged for a session, remembered in the database until they
// expire, so that a token caught on its way (a log, a proxy) cannot sign in again,
// not even after a restart. Only a fingerprint of each token is kept.
class SpentIdTokens {
public:
    enum class Outcome { Spent, AlreadySpent, Full, Failed };

    explicit SpentIdTokens(QSqlDatabase db) : db_(std::move(db)) {}

    // Marks the token as used until `expires`, unless it was already.
    Outcome spend(const QByteArray &fingerprint, qint64 expires, qint64 now);
    // Takes back a spend whose sign-in could not be completed.
    void forget(const QByteArray &fingerprint);

    // Tokens remembered at most; a provider's tokens last an hour, so this is many sign-ins an hour.
    static constexpr qint64 capacity = 100'000;

private:
    QSqlDatabase db_;
};
