#include "deck_store.h"

#include "database.h"
#include "exchange_limits.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>

#include <algorithm>
#include <string_view>

namespace {

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray folded(const QString &text) { return text.toCaseFolded().toUtf8(); }

std::string_view view(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }

}  // namespace

DeckStore::DeckStore(QSqlDatabase db, QString assetDir)
    : db_(std::move(db)), assetDir_(std::move(assetDir)), assetCache_(limits::assetCacheBytes, limits::cachedAssetBytes)
{
}

Result<bool> DeckStore::load()
{
    if (!QDir().mkpath(assetDir_))
        return Result<bool>::failure(QStringLiteral("cannot create %1").arg(assetDir_));
    names_.clear();
    starts_.clear();
    aliases_.clear();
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
    QByteArray key = folded(name);
    key.replace('\0', ' ');
    starts_.push_back(names_.size());
    names_.append(key.constData(), size_t(key.size()));
    names_.push_back('\0');
    aliases_.push_back(compact(alias));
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
    return aliases_.back();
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
    assetCache_.forget(id);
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

std::optional<AssetBody> DeckStore::asset(qint64 serverId, qint64 assetId)
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT id FROM assets WHERE id = ? AND deck = ?"));
    query.addBindValue(assetId);
    query.addBindValue(serverId);
    if (!run(query) || !query.next())
        return std::nullopt;
    if (auto bytes = assetCache_.find(assetId)) {
        const qint64 size = bytes->size();
        return AssetBody{std::move(*bytes), nullptr, size};
    }
    auto file = std::make_unique<QFile>(assetDir_ + QLatin1Char('/') + QString::number(assetId));
    if (!file->open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file->size();
    if (!assetCache_.fits(size))
        return AssetBody{{}, std::move(file), size};
    QByteArray bytes = file->readAll();
    if (bytes.size() != size)
        return std::nullopt;
    assetCache_.insert(assetId, bytes);
    return AssetBody{std::move(bytes), nullptr, size};
}

QByteArray DeckStore::search(const QString &query) const
{
    const QByteArray needle = folded(query);
    if (needle.isEmpty() || needle.contains('\0'))
        return QByteArrayLiteral("[]");
    const std::string_view names(names_);
    const size_t length = size_t(needle.size());

    // Every deck whose name holds the query, oldest first, with where the first hit lies.
    struct Hit {
        size_t entry;
        bool atStart;
    };
    std::vector<Hit> hits;
    for (size_t pos = names.find(view(needle)); pos != std::string_view::npos; pos = names.find(view(needle), pos)) {
        const size_t entry = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
        hits.push_back({entry, pos == starts_[entry]});
        // One hit per deck: go on at the next name.
        pos = entry + 1 < starts_.size() ? starts_[entry + 1] : names.size();
    }

    const auto limit = size_t(limits::searchResults);
    std::vector<size_t> exact, prefix, rest;
    for (auto it = hits.rbegin(); it != hits.rend() && exact.size() < limit; ++it) {
        const size_t end = it->entry + 1 < starts_.size() ? starts_[it->entry + 1] - 1 : names.size() - 1;
        if (it->atStart && end - starts_[it->entry] == length)
            exact.push_back(it->entry);
        else if (it->atStart && prefix.size() < limit)
            prefix.push_back(it->entry);
        else if (!it->atStart && rest.size() < limit)
            rest.push_back(it->entry);
    }
    QByteArray out = QByteArrayLiteral("[");
    size_t count = 0;
    for (const auto *bucket : {&exact, &prefix, &rest}) {
        for (size_t entry : *bucket) {
            if (count == limit)
                break;
            if (count++ > 0)
                out += ',';
            out += aliases_[entry];
        }
    }
    out += ']';
    return out;
}
