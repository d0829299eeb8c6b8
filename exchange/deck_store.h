#pragma once

#include "asset_body.h"
#include "asset_cache.h"
#include "result.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// Published decks and their asset files: rows in SQLite, asset bytes as files in
// the data folder named by their row number (never by a name a client chose).
class DeckStore {
public:
    DeckStore(QSqlDatabase db, QString assetDir);

    // Reads the names of every published deck into the search index.
    Result<bool> load();

    // Keeps the body as published; gives the deck's alias {"id", "serverId", "name"} as JSON.
    Result<QByteArray> publish(const QString &owner, const QByteArray &deckId, const QString &name,
                               const QByteArray &body, qint64 now);
    std::optional<QByteArray> body(qint64 serverId) const;
    std::optional<QString> owner(qint64 serverId) const;

    // Adds the asset, or replaces the bytes of one uploaded under the same name;
    // gives {"id", "filename"} as JSON.
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename, const QByteArray &bytes);
    // The JSON array of the deck's assets, or nothing for an unknown deck.
    std::optional<QByteArray> assetList(qint64 serverId) const;
    // The bytes of that asset of that deck, or nothing.
    std::optional<AssetBody> asset(qint64 serverId, qint64 assetId);

    // A JSON array of the aliases whose name holds the query, ignoring case: exact
    // matches first, then those that begin with it, then the rest, newest first in each;
    // at most limits::searchResults of them within limits::searchAnswerBytes.
    QByteArray search(const QString &query) const;

private:
    void index(qint64 serverId, const QByteArray &deckId, const QString &name);

    QSqlDatabase db_;
    QString assetDir_;
    AssetCache assetCache_;
    mutable AssetCache bodyCache_;  // by serverId; a published body never changes
    // The decks whose names hold `needle` (case-folded), oldest first, and whether
    // each name begins with it.
    struct Hit {
        size_t entry;
        bool atStart;
    };
    std::vector<Hit> scan(std::string_view needle) const;
    std::vector<Hit> lookUp(std::string_view needle) const;
    std::string_view name(size_t entry) const;

    // The search index, by serverId ascending. The case-folded names lie in one
    // buffer, each followed by a NUL.
    std::string names_;
    std::vector<size_t> starts_;
    std::vector<QByteArray> aliases_;  // each deck's answer as a JSON object
    // Each run of three bytes in a folded name, to the entries holding it in ascending
    // order: a query is looked up through its rarest runs rather than read against
    // every name.
    std::unordered_map<quint32, std::vector<quint32>> grams_;
};
