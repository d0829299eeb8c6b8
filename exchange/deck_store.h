#pragma once

#include "asset_body.h"
#include "asset_cache.h"
#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// Published decks and their asset files: rows in SQLite, asset bytes as files in
// the data folder under numbers the row names (never under a name a client chose).
class DeckStore {
public:
    DeckStore(QSqlDatabase db, QString assetDir);

    // Reads the names of every published deck into the search index, and removes
    // asset files that no row names: those of uploads cut short by a crash.
    Result<bool> load();

    // Keeps the body as published; gives the deck's alias {"id", "serverId", "name",
    // "publisher"} as JSON. A deck the owner published before under the same id is
    // replaced: it keeps its serverId and assets, and is searched as the newest.
    Result<QByteArray> publish(const QString &owner, const QByteArray &deckId, const QString &name,
                               const QByteArray &body, qint64 now);

    // What an account keeps here: its decks, and the bytes of their bodies and assets.
    struct Usage {
        qint64 decks = 0;
        qint64 bytes = 0;
    };
    std::optional<Usage> usage(const QString &owner) const;
    // The body size of the owner's deck with that id, when it has published one.
    std::optional<qint64> publishedBytes(const QString &owner, const QByteArray &deckId) const;
    // The size of the deck's asset of that name, when there is one.
    std::optional<qint64> assetBytes(qint64 serverId, const QString &filename) const;
    std::optional<QByteArray> body(qint64 serverId) const;
    std::optional<QString> owner(qint64 serverId) const;

    // Adds the asset, or replaces the bytes of one uploaded under the same name;
    // gives {"id", "filename"} as JSON.
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes);
    // The JSON array of the deck's assets, or nothing for an unknown deck.
    std::optional<QByteArray> assetList(qint64 serverId) const;
    // The bytes of that asset of that deck, or nothing.
    std::optional<AssetBody> asset(qint64 serverId, qint64 assetId);

    // A JSON array of the aliases whose name holds the query, ignoring case: exact
    // matches first, then those that begin with it, then the rest, newest first in each;
    // at most limits::searchResults of them within limits::searchAnswerBytes.
    QByteArray search(const QString &query) const;

private:
    void index(qint64 serverId, const QByteArray &deckId, const QString &name, const QString &owner);
    // Takes a replaced deck out of the search index.
    void unindex(qint64 serverId);
    Result<bool> removeStrayFiles();
    QString filePath(const QString &file) const { return assetDir_ + QLatin1Char('/') + file; }
    // Where the asset's bytes are now.
    std::optional<QString> assetFile(qint64 serverId, qint64 assetId) const;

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

    // The search index, oldest publication first. The case-folded names lie in one
    // buffer, each followed by a NUL.
    std::string names_;
    std::vector<size_t> starts_;
    QHash<qint64, quint32> entries_;  // by serverId; a replaced deck's old entry is gone
    std::vector<QByteArray> aliases_;  // each deck's answer as a JSON object
    // Each run of three bytes in a folded name, to the entries holding it in ascending
    // order: a query is looked up through its rarest runs rather than read against
    // every name.
    std::unordered_map<quint32, std::vector<quint32>> grams_;
};
