/*
 * Issues, looks up and ends sessions kept as database rows under the hash of their token. The
 * token itself leaves issue() once and cannot be read back, so the other methods hash what they
 * are given to find its row. A session lives while its expiry is greater than now, and each
 * issue() clears out those past it.
 */
#include "exchange/identity/sessions.h"

#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"
#include "exchange/crypto/secure_random.h"
#include "exchange/exchange_limits.h"
#include "exchange/store/database.h"

#include <QSqlError>

QByteArray Sessions::issue(const QString &account, qint64 now)
{
    QSqlQuery purge = prepare(db_, QStringLiteral("DELETE FROM sessions WHERE expires <= ?"));
    purge.addBindValue(now);
    // The result is ignored because a failed purge only leaves dead rows behind, and account() and
    // revoke() check the expiry themselves.
    run(purge);

    const QByteArray token = base64url(secureRandom(32));
    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO sessions (hash, account, expires) VALUES (?, ?, ?)"));
    insert.addBindValue(sha256(token));
    insert.addBindValue(account);
    insert.addBindValue(now + limits::sessionSeconds);
    return run(insert) ? token : QByteArray();
}

Lookup<QString> Sessions::account(QByteArrayView token, qint64 now) const
{
    if (token.isEmpty() || token.size() > 256)
        return std::nullopt;
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT account FROM sessions WHERE hash = ? AND expires > ?"));
    query.addBindValue(sha256(token));
    query.addBindValue(now);
    if (!run(query))
        return Lookup<QString>::failure();
    // next() is false both for no row and for a read that broke off; lastError() tells them apart.
    if (!query.next())
        return query.lastError().isValid() ? Lookup<QString>::failure() : Lookup<QString>(std::nullopt);
    return query.value(0).toString();
}

bool Sessions::revoke(QByteArrayView token, qint64 now)
{
    if (token.isEmpty() || token.size() > 256)
        return false;
    QSqlQuery remove = prepare(db_, QStringLiteral("DELETE FROM sessions WHERE hash = ? AND expires > ?"));
    remove.addBindValue(sha256(token));
    remove.addBindValue(now);
    return run(remove) && remove.numRowsAffected() > 0;
}
