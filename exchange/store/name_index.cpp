#include "exchange/store/name_index.h"

#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"
#include "exchange/exchange_limits.h"
#include "exchange/store/database.h"
#include "exchange/store/postgres_name_index.h"
#include "exchange/store/sqlite_name_index.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

QByteArray folded(const QString &text) { return text.toCaseFolded().toUtf8(); }

// How search results name who published a deck: the same for every deck of one
// account, and telling nothing about the account itself.
QString publisherOf(const QString &owner)
{
    return QString::fromLatin1(base64url(sha256("publisher " + owner.toUtf8())).left(16));
}

// The first `limit` of the entries, newest first.
void newest(std::vector<qint64> &entries, size_t limit)
{
    const auto end = entries.begin() + qsizetype(std::min(limit, entries.size()));
    std::partial_sort(entries.begin(), end, entries.end(), std::greater<>());
    entries.erase(end, entries.end());
}

}  // namespace

NameIndex::NameIndex(QSqlDatabase db, qint64 fewNames)
    : db_(std::move(db)), fewNames_(fewNames),
      // The answers of popular searches, rather than a hundred rows read for each.
      aliasCache_(16 * 1024 * 1024, limits::searchAnswerBytes)
{
}

std::unique_ptr<NameIndex> makeNameIndex(QSqlDatabase db, qint64 fewNames)
{
    if (isPostgres(db))
        return std::make_unique<PostgresNameIndex>(std::move(db), fewNames);
    return std::make_unique<SqliteNameIndex>(std::move(db), fewNames);
}

QByteArray NameIndex::aliasOf(const QByteArray &deckId, qint64 serverId, const QString &name, const QString &owner)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::fromUtf8(deckId)},
                                     {QStringLiteral("serverId"), serverId},
                                     {QStringLiteral("name"), name},
                                     {QStringLiteral("publisher"), publisherOf(owner)}})
        .toJson(QJsonDocument::Compact);
}

QString NameIndex::nameKeyOf(const QString &name)
{
    // A query holding a NUL finds nothing; a name holding one is found by a blank there.
    QByteArray key = folded(name);
    key.replace('\0', ' ');
    return QString::fromUtf8(key);
}

std::optional<QByteArray> NameIndex::enter(qint64 serverId, const QByteArray &deckId, const QString &name,
                                           const QString &owner, qint64 *entered)
{
    const QByteArray alias = aliasOf(deckId, serverId, name, owner);
    const QByteArray key = nameKeyOf(name).toUtf8();

    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO deck_names (server_id, name_key, alias) VALUES (?, ?, ?)"
                                                   " RETURNING entry"));
    insert.addBindValue(serverId);
    insert.addBindValue(key);
    insert.addBindValue(alias);
    if (!run(insert) || !insert.next())
        return std::nullopt;
    const qint64 entry = insert.value(0).toLongLong();
    insert.finish();
    if (entered)
        *entered = entry;
    if (!enterRuns(entry, key))
        return std::nullopt;
    return alias;
}

bool NameIndex::remove(qint64 serverId)
{
    QSqlQuery find = prepare(db_, QStringLiteral("SELECT entry, name_key FROM deck_names WHERE server_id = ?"));
    find.addBindValue(serverId);
    if (!run(find))
        return false;
    if (!find.next())
        return true;
    const qint64 entry = find.value(0).toLongLong();
    const QByteArray key = find.value(1).toByteArray();
    find.finish();
    aliasCache_.forget(entry);
    QSqlQuery name = prepare(db_, QStringLiteral("DELETE FROM deck_names WHERE entry = ?"));
    name.addBindValue(entry);
    return removeRuns(entry, key) && run(name);
}

Lookup<QByteArray> NameIndex::search(const QString &query) const
{
    const QByteArray needle = folded(query);
    if (needle.isEmpty() || needle.contains('\0'))
        return QByteArrayLiteral("[]");
    const auto limit = size_t(limits::searchResults);

    auto found = matches(needle);
    if (!found)
        return Lookup<QByteArray>::failure();
    auto &[exact, prefix, inner] = *found;
    newest(exact, limit);
    // With a full list of exact matches, only newer ones of the others can show, when
    // an exact one is too large for the answer.
    const qint64 after = exact.size() == limit ? exact.back() : 0;
    const auto older = [after](qint64 entry) { return entry <= after; };
    std::erase_if(prefix, older);
    newest(prefix, limit);
    std::erase_if(inner, older);
    newest(inner, limit);

    std::vector<qint64> order = std::move(exact);
    order.insert(order.end(), prefix.begin(), prefix.end());
    order.insert(order.end(), inner.begin(), inner.end());
    QByteArray out = QByteArrayLiteral("[");
    size_t count = 0;
    QHash<qint64, QByteArray> fetched;
    for (size_t i = 0; i < order.size() && count < limit; ++i) {
        auto alias = aliasCache_.find(order[i]);
        if (!alias && !fetched.contains(order[i])) {
            // Those the answer may still want, read together.
            std::vector<qint64> missing;
            for (size_t j = i; j < order.size() && missing.size() < limit - count; ++j) {
                if (!aliasCache_.find(order[j]))
                    missing.push_back(order[j]);
            }
            if (!fetchAliases(missing, fetched))
                return Lookup<QByteArray>::failure();
        }
        if (!alias)
            alias = fetched.value(order[i]);
        if (alias->isEmpty())
            continue;
        // One long name does not crowd out the rest.
        if (out.size() + 2 + alias->size() > limits::searchAnswerBytes)
            continue;
        if (count++ > 0)
            out += ',';
        out += *alias;
    }
    out += ']';
    return out;
}
