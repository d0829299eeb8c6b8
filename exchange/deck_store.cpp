#include "deck_store.h"

#include "database.h"
#include "exchange_limits.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>

#include <string_view>

namespace {

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray folded(const QString &text) { return text.toCaseFolded().toUtf8(); }

std::string_view view(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }

}  // namespace

DeckStore::DeckStore(QSqlDatabase db, QString assetDir) : db_(std::move(db)), assetDir_(std::move(assetDir)) {}

Result<bool> DeckStore::load()
{
    if (!QDir().mkpath(assetDir_))
        return Result<bool>::failure(QStringLiteral("cannot create %1").arg(assetDir_));
    entries_.clear();
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT server_id, deck_id, name FROM decks ORDER BY server_id"));
    query.setForwardOnly(true);
    if (!run(query))
        return Result<bool>::failure(query.lastError().text());
    while (query.next())
        index(query.value(0).toLongLong(), query.value(1).toByteArray(), query.value(2).toString());
    return true;
}

void DeckStore::index(qint64 serverId, const QByteArray &deckId, const QString &name)
{
    const QJsonObject alias{{QStringLiteral("id"), QString::fromUtf8(deckId)},
                            {QStringLiteral("serverId"), serverId},
                            {QStringLiteral("name"), name}};
    entries_.push_back({serverId, folded(name), compact(alias)});
}

Result<QByteArray> DeckStore::publish(const QString &owner, const QByteArray &deckId, const QString &name,
                                      const QByteArray &body, qint64 now)
{
    QSqlQuery insert = prepare(
        db_, QStringLiteral("INSERT INTO decks (deck_id, name, owner, body, published) VALUES (?, ?, ?, ?, ?)"));
    insert.addBindValue(QString::fromUtf8(deckId));
    insert.addBindValue(name);
    insert.addBindValue(owner);
    insert.addBindValue(body);
    insert.addBindValue(now);
    if (!run(insert))
        return Result<QByteArray>::failure(QStringLiteral("could not store the deck"));
    const qint64 serverId = insert.lastInsertId().toLongLong();
    index(serverId, deckId, name);
    return entries_.back().alias;
}

std::optional<QByteArray> DeckStore::body(qint64 serverId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT body FROM decks WHERE server_id = ?"));
    query.addBindValue(serverId);
    if (!run(query) || !query.next())
        return std::nullopt;
    return query.value(0).toByteArray();
}

std::optional<QString> DeckStore::owner(qint64 serverId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT owner FROM decks WHERE server_id = ?"));
    query.addBindValue(serverId);
    if (!run(query) || !query.next())
        return std::nullopt;
    return query.value(0).toString();
}

Result<QByteArray> DeckStore::addAsset(qint64 serverId, const QString &filename, const QByteArray &bytes)
{
    using R = Result<QByteArray>;
    if (!db_.transaction())
        return R::failure(QStringLiteral("could not store the asset"));
    auto fail = [this] {
        db_.rollback();
        return R::failure(QStringLiteral("could not store the asset"));
    };

    QSqlQuery find = prepare(db_, QStringLiteral("SELECT id FROM assets WHERE deck = ? AND filename = ?"));
    find.addBindValue(serverId);
    find.addBindValue(filename);
    if (!run(find))
        return fail();
    qint64 id = 0;
    if (find.next()) {
        id = find.value(0).toLongLong();
        QSqlQuery update = prepare(db_, QStringLiteral("UPDATE assets SET size = ? WHERE id = ?"));
        update.addBindValue(bytes.size());
        update.addBindValue(id);
        if (!run(update))
            return fail();
    } else {
        QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO assets (deck, filename, size) VALUES (?, ?, ?)"));
        insert.addBindValue(serverId);
        insert.addBindValue(filename);
        insert.addBindValue(bytes.size());
        if (!run(insert))
            return fail();
        id = insert.lastInsertId().toLongLong();
    }

    // The file lands whole before the row that names it is committed.
    QSaveFile file(assetDir_ + QLatin1Char('/') + QString::number(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail();
    if (!db_.commit())
        return fail();
    return compact(QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("filename"), filename}});
}

std::optional<QByteArray> DeckStore::assetList(qint64 serverId) const
{
    if (!owner(serverId))
        return std::nullopt;
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT id, filename FROM assets WHERE deck = ? ORDER BY id"));
    query.addBindValue(serverId);
    if (!run(query))
        return std::nullopt;
    QJsonArray list;
    while (query.next()) {
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(query.value(0).toLongLong())},
                                {QStringLiteral("filename"), query.value(1).toString()}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

QString DeckStore::assetPath(qint64 serverId, qint64 assetId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT id FROM assets WHERE id = ? AND deck = ?"));
    query.addBindValue(assetId);
    query.addBindValue(serverId);
    if (!run(query) || !query.next())
        return {};
    return assetDir_ + QLatin1Char('/') + QString::number(assetId);
}

QByteArray DeckStore::search(const QString &query) const
{
    const QByteArray needle = folded(query);
    if (needle.isEmpty())
        return QByteArrayLiteral("[]");
    const auto limit = size_t(limits::searchResults);
    std::vector<const Entry *> exact, prefix, rest;
    for (auto it = entries_.rbegin(); it != entries_.rend() && exact.size() < limit; ++it) {
        const std::string_view name = view(it->folded);
        const size_t at = name.find(view(needle));
        if (at == std::string_view::npos)
            continue;
        if (name.size() == size_t(needle.size()))
            exact.push_back(&*it);
        else if (at == 0) {
            if (prefix.size() < limit)
                prefix.push_back(&*it);
        } else if (rest.size() < limit)
            rest.push_back(&*it);
    }
    QByteArray out = QByteArrayLiteral("[");
    size_t count = 0;
    for (const auto *bucket : {&exact, &prefix, &rest}) {
        for (const Entry *entry : *bucket) {
            if (count == limit)
                break;
            if (count++ > 0)
                out += ',';
            out += entry->alias;
        }
    }
    out += ']';
    return out;
}
