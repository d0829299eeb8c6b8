/*
 * Remembers in a database table which ID tokens were used, by fingerprint, until they expire.
 * load() makes the table and must have succeeded before the other methods can work. spend()
 * records a token or tells why not, and forget() takes a record back.
 */
#include "spent_id_tokens.h"

#include "database.h"

#include <QSqlError>

Result<bool> SpentIdTokens::load()
{
    const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS spent_id_tokens (fingerprint BLOB PRIMARY KEY, expires INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS spent_id_tokens_expires ON spent_id_tokens (expires)",
    };
    for (const char *statement : statements) {
        QSqlQuery query(db_);
        if (!query.exec(QString::fromLatin1(statement)))
            return Result<bool>::failure(QStringLiteral("cannot make the table of used ID tokens: %1").arg(query.lastError().text()));
    }
    return true;
}

// The order matters: expired rows go first so that they do not count towards capacity, and the
// token is looked up before the count, so a used one is told as AlreadySpent even when the table
// is full. A row with expires 100 is gone once now is 100.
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

    // Forgetting a token early would let it in again: when full, nobody new signs in until some expire.
    QSqlQuery count = prepare(db_, QStringLiteral("SELECT COUNT(*) FROM spent_id_tokens"));
    if (!run(count) || !count.next())
        return Outcome::Failed;
    if (count.value(0).toLongLong() >= capacity)
        return Outcome::Full;

    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO spent_id_tokens (fingerprint, expires) VALUES (?, ?)"));
    insert.addBindValue(fingerprint);
    insert.addBindValue(expires);
    // The fingerprint is the primary key, so if it got in since the look above, this fails instead
    // of spending it twice.
    return run(insert) ? Outcome::Spent : Outcome::Failed;
}

void SpentIdTokens::forget(const QByteArray &fingerprint)
{
    QSqlQuery remove = prepare(db_, QStringLiteral("DELETE FROM spent_id_tokens WHERE fingerprint = ?"));
    remove.addBindValue(fingerprint);
    // The outcome is not told: if the removal fails, the token stays spent until it expires.
    run(remove);
}
