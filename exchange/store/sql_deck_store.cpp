/*
 * Publishes decks and answers questions about them and their assets, with SQL that both databases
 * share; what differs is left to textValue() and lockOwner(). A publication writes the deck row
 * and its search entry in one transaction, so both are kept or neither is. Bodies are cached by
 * search entry, not by deck number: body() first asks for the deck's current entry, while
 * publish() enters the deck anew and forgets whatever was cached under the number it got. Lookups
 * keep a failed query apart from a row that is not there.
 */
#include "exchange/store/sql_deck_store.h"

#include "exchange/exchange_limits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

SqlDeckStore::SqlDeckStore(QSqlDatabase db)
    : db_(std::move(db)), bodyCache_(limits::deckCacheBytes, limits::deckBytes)
{
}

NameIndex &SqlDeckStore::names() const
{
    if (!names_)
        names_ = makeNameIndex(db_);
    return *names_;
}

QByteArray SqlDeckStore::assetAdded(qint64 id, const QString &filename)
{
    // The number goes out as a string: a reader holding JSON numbers as doubles would take
    // 9007199254740993 for 9007199254740992.
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("filename"), filename}})
        .toJson(QJsonDocument::Compact);
}

Lookup<qint64> numberLookup(QSqlQuery &query)
{
    if (!run(query))
        return Lookup<qint64>::failure();
    if (!query.next())
        return noRow<qint64>(query);
    // Copied before finish() gives up the row. A null column would read as 0 here, so
    // largestAsset() reads its row itself.
    const qint64 value = query.value(0).toLongLong();
    query.finish();
    return value;
}

Result<QByteArray> SqlDeckStore::publish(const QString &owner, const QByteArray &deckId, const QString &name,
                                         const QByteArray &body, qint64 now)
{
    using R = Result<QByteArray>;
    Transaction transaction(db_);
    auto fail = [&transaction] {
        transaction.rollback();
        return R::failure(QStringLiteral("could not store the deck"));
    };
    if (!transaction.isOpen())
        return fail();
    // A deck published twice at once through two servers is replaced, not kept twice.
    if (!lockOwner(owner))
        return fail();

    // Should several rows share the id, the newest is the one replaced; publishedBytes() picks its
    // row by the same order, so it measures the body that would go.
    QSqlQuery earlier = prepare(db_, QStringLiteral("SELECT server_id FROM decks WHERE owner = ? AND deck_id = ?"
                                                    " ORDER BY server_id DESC LIMIT 1"));
    earlier.addBindValue(owner);
    earlier.addBindValue(textValue(deckId));
    if (!run(earlier))
        return fail();
    const bool replacing = earlier.next();
    qint64 serverId = replacing ? earlier.value(0).toLongLong() : 0;
    earlier.finish();

    // A deck without a name has the empty one, never none.
    const QString storedName = name.isNull() ? QStringLiteral("") : name;
    // Both statements start with the same three placeholders, so those are bound once for either.
    // The update keeps server_id, by which asset rows name their deck: a deck published again
    // keeps its assets.
    QSqlQuery write = prepare(
        db_, replacing ? QStringLiteral("UPDATE decks SET name = ?, body = ?, published = ? WHERE server_id = ?")
                       : QStringLiteral("INSERT INTO decks (name, body, published, deck_id, owner) VALUES (?, ?, ?, ?, ?)"
                                        " RETURNING server_id"));
    write.addBindValue(textValue(storedName.toUtf8()));
    write.addBindValue(body);
    write.addBindValue(now);
    if (replacing) {
        write.addBindValue(serverId);
    } else {
        write.addBindValue(textValue(deckId));
        write.addBindValue(owner);
    }
    if (!run(write))
        return fail();
    if (!replacing) {
        if (!write.next())
            return fail();
        serverId = write.value(0).toLongLong();
    }
    // Closed before the commit: SQLite refuses to commit while a writing statement, such as an
    // INSERT with RETURNING, is still under way.
    write.finish();
    // Searched as the newest, in the same transaction: a name is found exactly while its deck is kept.
    if (replacing && !names().remove(serverId))
        return fail();
    qint64 entry = 0;
    // Gives the alias to answer with and, through the pointer, the entry's number. If the removed
    // entry was the highest, say 12, SQLite can give 12 out again, now for the new body.
    const auto alias = names().enter(serverId, deckId, storedName, owner, &entry);
    // After a rollback the old entry and its cached body still belong together, so the cache is
    // left alone until the commit has succeeded.
    if (!alias || !transaction.commit())
        return fail();
    // The number may be that of the entry just removed, whose body is kept.
    bodyCache_.forget(entry);
    return *alias;
}

Lookup<DeckStore::Usage> SqlDeckStore::usage(const QString &owner) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT decks, bytes FROM usage WHERE owner = ?"));
    query.addBindValue(owner);
    if (!run(query))
        return Lookup<Usage>::failure();
    // An owner without a row counts as using nothing, so callers get numbers or a failure, never
    // "not found".
    if (!query.next())
        return query.lastError().isValid() ? Lookup<Usage>::failure() : Lookup<Usage>(Usage{0, 0});
    return Usage{query.value(0).toLongLong(), query.value(1).toLongLong()};
}

Lookup<qint64> SqlDeckStore::publishedBytes(const QString &owner, const QByteArray &deckId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT LENGTH(body) FROM decks WHERE owner = ? AND deck_id = ?"
                                                  " ORDER BY server_id DESC LIMIT 1"));
    query.addBindValue(owner);
    query.addBindValue(textValue(deckId));
    return numberLookup(query);
}

Lookup<qint64> SqlDeckStore::assetBytes(qint64 serverId, const QString &filename) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT size FROM assets WHERE deck = ? AND filename = ?"));
    query.addBindValue(serverId);
    query.addBindValue(filename);
    return numberLookup(query);
}

Lookup<qint64> SqlDeckStore::largestAsset(qint64 serverId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT MAX(size) FROM assets WHERE deck = ?"));
    query.addBindValue(serverId);
    if (!run(query))
        return Lookup<qint64>::failure();
    // An aggregate gives a row, even for no assets: a null one.
    if (!query.next())
        return Lookup<qint64>::failure();
    const QVariant largest = query.value(0);
    query.finish();
    // Told apart from 0, which is the answer when the largest asset is empty.
    if (largest.isNull())
        return std::nullopt;
    return largest.toLongLong();
}

Lookup<QByteArray> SqlDeckStore::body(qint64 serverId) const
{
    // The entry it is searched under now, which a publication under the same id replaces.
    QSqlQuery entry = prepare(db_, QStringLiteral("SELECT entry FROM deck_names WHERE server_id = ?"));
    entry.addBindValue(serverId);
    if (!run(entry))
        return Lookup<QByteArray>::failure();
    // Empty both when there is no row and when reading failed; the error check that follows
    // separates the two.
    const std::optional<qint64> current = entry.next() ? std::optional(entry.value(0).toLongLong()) : std::nullopt;
    if (!current && entry.lastError().isValid())
        return Lookup<QByteArray>::failure();
    entry.finish();
    if (current) {
        if (auto kept = bodyCache_.find(*current))
            return std::move(*kept);
    }
    // The entry is read again, together with the body: if a publication moved the deck from entry
    // 12 to 15 since the first query, the new body must be cached under 15, not 12.
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT d.body, n.entry FROM decks d JOIN deck_names n ON n.server_id = d.server_id"
                                                  " WHERE d.server_id = ?"));
    query.addBindValue(serverId);
    if (!run(query))
        return Lookup<QByteArray>::failure();
    if (!query.next())
        return noRow<QByteArray>(query);
    const QByteArray body = query.value(0).toByteArray();
    bodyCache_.insert(query.value(1).toLongLong(), body);
    return body;
}

Lookup<QString> SqlDeckStore::owner(qint64 serverId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT owner FROM decks WHERE server_id = ?"));
    query.addBindValue(serverId);
    if (!run(query))
        return Lookup<QString>::failure();
    if (!query.next())
        return noRow<QString>(query);
    return query.value(0).toString();
}

Lookup<QByteArray> SqlDeckStore::assetList(qint64 serverId, qint64 after) const
{
    // Asked first so that an unknown deck is not found, while a known one without assets gets an
    // empty list.
    if (const auto deckOwner = owner(serverId); !deckOwner.found())
        return missing<QByteArray>(deckOwner);
    // One more than a page tells whether another follows.
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT id, filename FROM assets WHERE deck = ? AND id > ? ORDER BY id LIMIT ?"));
    query.addBindValue(serverId);
    query.addBindValue(after);
    query.addBindValue(limits::assetListPage + 1);
    if (!run(query))
        return Lookup<QByteArray>::failure();
    QJsonArray list;
    qint64 last = 0;
    bool more = false;
    while (query.next()) {
        // Leaves before `last` changes, so it still names the last asset listed, not the extra
        // one.
        if (list.size() == limits::assetListPage) {
            more = true;
            break;
        }
        last = query.value(0).toLongLong();
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(last)}, {QStringLiteral("filename"), query.value(1).toString()}});
    }
    // A list cut short is no list.
    if (query.lastError().isValid())
        return Lookup<QByteArray>::failure();
    query.finish();
    if (more) {
        // With a page of 3 and assets 4, 9, 11 and 20, the object for 11 also gets "next": "11";
        // passing 11 as `after` then starts at 20. toObject() gives a copy, so the changed object
        // has to be put back.
        QJsonObject end = list.last().toObject();
        end.insert(QStringLiteral("next"), QString::number(last));
        list.replace(list.size() - 1, end);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

Lookup<QByteArray> SqlDeckStore::search(const QString &query) const { return names().search(query); }
