#pragma once

#include "exchange/lookup.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

// Session tokens of signed-in accounts. Only a token's SHA-256 is stored, so the
// database alone does not let anyone act as an account.
class Sessions {
public:
    explicit Sessions(QSqlDatabase db) : db_(std::move(db)) {}

    // A fresh random token of 256 bits for the account, or empty when it could not be kept.
    QByteArray issue(const QString &account, qint64 now);
    // The account a live token belongs to; nothing for no live session, a failure when
    // the database could not tell.
    Lookup<QString> account(QByteArrayView token, qint64 now) const;
    // Ends the session of a live token; false when there was none to end.
    bool revoke(QByteArrayView token, qint64 now);

private:
    QSqlDatabase db_;
};
