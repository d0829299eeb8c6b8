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

constexpr size_t gramBytes = 3;

quint32 gram(const char *at)
{
    const auto byte = [at](int i) { return quint32(static_cast<unsigned char>(at[i])); };
    return byte(0) << 16 | byte(1) << 8 | byte(2);
}

// The distinct runs of three bytes in the text.
std::vector<quint32> gramsOf(std::string_view text)
{
    std::vector<quint32> grams;
    for (size_t i = 0; i + gramBytes <= text.size(); ++i)
        grams.push_back(gram(text.data() + i));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

}  // namespace

DeckStore::DeckStore(QSqlDatabase db, QString assetDir)
    : db_(std::move(db)), assetDir_(std::move(assetDir)), assetCache_(limits::assetCacheBytes, limits::cachedAssetBytes),
      bodyCache_(limits::deckCacheBytes, limits::deckBytes)
{
}

Result<bool> DeckStore::load()
{
    if (!QDir().mkpath(assetDir_))
        return Result<bool>::failure(QStringLiteral("cannot create %1").arg(assetDir_));
    names_.clear();
    starts_.clear();
    aliases_.clear();
    grams_.clear();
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
    const auto entry = quint32(starts_.size());
    starts_.push_back(names_.size());
    names_.append(key.constData(), size_t(key.size()));
    names_.push_back('\0');
    aliases_.push_back(compact(alias));
    for (quint32 g : gramsOf(view(key)))
        grams_[g].push_back(entry);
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
    if (auto kept = bodyCache_.find(serverId))
        return kept;
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT body FROM decks WHERE server_id = ?"));
    query.addBindValue(serverId);
    if (!run(query) || !query.next())
        return std::nullopt;
    const QByteArray body = query.value(0).toByteArray();
    bodyCache_.insert(serverId, body);
    return body;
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
    if (!file->exists())
        return std::nullopt;
    const qint64 size = file->size();
    if (!assetCache_.fits(size))
        return AssetBody{{}, std::move(file), size};
    if (!file->open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file->readAll();
    if (bytes.size() != size)
        return std::nullopt;
    assetCache_.insert(assetId, bytes);
    return AssetBody{std::move(bytes), nullptr, size};
}

std::string_view DeckStore::name(size_t entry) const
{
    const size_t end = entry + 1 < starts_.size() ? starts_[entry + 1] - 1 : names_.size() - 1;
    return std::string_view(names_).substr(starts_[entry], end - starts_[entry]);
}

std::vector<DeckStore::Hit> DeckStore::scan(std::string_view needle) const
{
    const std::string_view names(names_);
    std::vector<Hit> hits;
    for (size_t pos = names.find(needle); pos != std::string_view::npos; pos = names.find(needle, pos)) {
        const size_t entry = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
        hits.push_back({entry, pos == starts_[entry]});
        // One hit per deck: go on at the next name.
        pos = entry + 1 < starts_.size() ? starts_[entry + 1] : names.size();
    }
    return hits;
}

std::vector<DeckStore::Hit> DeckStore::lookUp(std::string_view needle) const
{
    std::vector<const std::vector<quint32> *> lists;
    for (quint32 g : gramsOf(needle)) {
        const auto it = grams_.find(g);
        if (it == grams_.end())
            return {};
        lists.push_back(&it->second);
    }
    std::sort(lists.begin(), lists.end(), [](auto *a, auto *b) { return a->size() < b->size(); });

    // The entries holding every run of the query, narrowed from the rarest run.
    std::vector<quint32> candidates = *lists.front();
    for (size_t i = 1; i < lists.size() && !candidates.empty(); ++i) {
        auto from = lists[i]->begin();
        std::erase_if(candidates, [&](quint32 entry) {
            from = std::lower_bound(from, lists[i]->end(), entry);
            return from == lists[i]->end() || *from != entry;
        });
    }
    // Holding the runs is not holding them in that order.
    std::vector<Hit> hits;
    for (quint32 entry : candidates) {
        const size_t pos = name(entry).find(needle);
        if (pos != std::string_view::npos)
            hits.push_back({entry, pos == 0});
    }
    return hits;
}

QByteArray DeckStore::search(const QString &query) const
{
    const QByteArray needle = folded(query);
    if (needle.isEmpty() || needle.contains('\0'))
        return QByteArrayLiteral("[]");
    const size_t length = size_t(needle.size());
    const std::vector<Hit> hits = length < gramBytes ? scan(view(needle)) : lookUp(view(needle));

    const auto limit = size_t(limits::searchResults);
    std::vector<size_t> exact, prefix, rest;
    for (auto it = hits.rbegin(); it != hits.rend() && exact.size() < limit; ++it) {
        if (it->atStart && name(it->entry).size() == length)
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
            // One long name does not crowd out the rest.
            if (out.size() + 2 + aliases_[entry].size() > limits::searchAnswerBytes)
                continue;
            if (count++ > 0)
                out += ',';
            out += aliases_[entry];
        }
    }
    out += ']';
    return out;
}
