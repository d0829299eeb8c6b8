#include "exchange/identity/spent_id_tokens.h"

#include "exchange/store/database.h"

SpentIdTokens::Outcome SpentIdTokens::spend(const QByteArray &fingerprint, qint64 expires, qint64 now)
{
    QSqlQuery purge = prepare(db_, QStringLiteral("DELETE FROM spent_id_tokens WHERE expires <= ?"));
    purge.addBindValue(now);
    if (!run(purge))
        return Outcome::Failed;

    QSqlQuery known = prepare(db_, QStringLiteral("SELECT 1 FROM spent_id_tokens WHERE fingerprint = ?"));
    known.addBindValue(fingerprint);
    if (!run(known))
        return Outcome::Failed;
    if (known.next())
        return Outcome::AlreadySpent;
    known.finish();

    // Forgetting a token early would let it in again: when full, nobody new signs in until some expire.
    QSqlQuery count = prepare(db_, QStringLiteral("SELECT COUNT(*) FROM spent_id_tokens"));
    if (!run(count) || !count.next())
        return Outcome::Failed;
    if (count.value(0).toLongLong() >= capacity)
        return Outcome::Full;

    // Spent here or by another server at the same moment: only one of them adds the row.
    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO spent_id_tokens (fingerprint, expires) VALUES (?, ?)"
                                                   " ON CONFLICT (fingerprint) DO NOTHING"));
    insert.addBindValue(fingerprint);
    insert.addBindValue(expires);
    if (!run(insert))
        return Outcome::Failed;
    return insert.numRowsAffected() == 1 ? Outcome::Spent : Outcome::AlreadySpent;
}

void SpentIdTokens::forget(const QByteArray &fingerprint)
{
    QSqlQuery remove = prepare(db_, QStringLiteral("DELETE FROM spent_id_tokens WHERE fingerprint = ?"));
    remove.addBindValue(fingerprint);
    run(remove);
}
