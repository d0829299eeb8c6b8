#pragma once

#include "asset_body.h"
#include "asset_files.h"
#include "asset_cache.h"
#include "blobs.h"
#include "database.h"
#include "lookup.h"
#include "name_index.h"
#include "result.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Published decks and their asset files. With SQLite: rows in the database, asset
// bytes as files in the data folder under numbers the row names (never under a name a
// client chose). With PostgreSQL everything is in the database, shared by every server
// on it: nothing kept here in memory can go stale when another server changes a row.
class DeckStore {
public:
    // `assetDir` is unused on PostgreSQL.
    DeckStore(QSqlDatabase db, QString assetDir);

    // Removes asset files that no row names: those of uploads cut short by a crash; on
    // PostgreSQL, asset bytes no asset has named for a while.
    Result<bool> load();

    // Keeps the body as published; gives the deck's alias {"id", "serverId", "name",
    // "publisher"} as JSON. A deck the owner published before under the same id is
    // replaced: it keeps its serverId and assets, and is searched as the newest.
    Result<QByteArray> publish(const QString &owner, const QByteArray &deckId, const QString &name,
                               const QByteArray &body, qint64 now);

    // A turn in which the owner's quotas are checked and what they admit is stored:
    // on PostgreSQL a transaction, in which servers sharing the database take turns
    // with one account's changes. With SQLite the one server's requests already take
    // turns, and asset files are written and removed around their own transaction.
    class OwnerTurn {
    public:
        explicit OwnerTurn(std::unique_ptr<Transaction> transaction = nullptr) : transaction_(std::move(transaction)) {}
        bool commit() { return !transaction_ || transaction_->commit(); }

    private:
        std::unique_ptr<Transaction> transaction_;
    };
    std::optional<OwnerTurn> ownerTurn(const QString &owner);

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
    // These fail, rather than find nothing, when the database does.
    Lookup<QByteArray> body(qint64 serverId) const;
    Lookup<QString> owner(qint64 serverId) const;

    // Adds the asset, or replaces the bytes of one uploaded under the same name;
    // gives {"id", "filename"} as JSON once they are stored.
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes);

    // An asset's bytes as they arrive, written out a slice at a time; what is not then
    // added as an asset is gone with the writer.
    class AssetWriter {
    public:
        virtual ~AssetWriter() = default;
        virtual bool write(QByteArrayView bytes) = 0;
        qint64 size() const { return size_; }
        // The store to check and add the asset in, when not the one that gave the
        // writer: on PostgreSQL the upload's own connection, inside its transaction.
        virtual DeckStore *store() { return nullptr; }
        // Once the asset is added: what was written stays.
        virtual bool commit() { return true; }

    protected:
        qint64 size_ = 0;
    };
    // Nothing when there is nowhere to write, or on PostgreSQL every upload connection
    // is taken.
    std::unique_ptr<AssetWriter> assetWriter();
    // As addAsset, with the bytes written.
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename, AssetWriter &written);
    // The size of the deck's largest asset, which an upload may replace.
    std::optional<qint64> largestAsset(qint64 serverId) const;
    // The JSON array of the deck's assets, or nothing for an unknown deck.
    Lookup<QByteArray> assetList(qint64 serverId) const;
    // The bytes of that asset of that deck, or nothing.
    Lookup<AssetBody> asset(qint64 serverId, qint64 assetId);
    // On PostgreSQL: downloads handed to nginx from files kept there, once kept.
    void setAssetFiles(AssetFiles *files) { assetFiles_ = files; }

    // A JSON array of the aliases whose name holds the query, ignoring case: exact
    // matches first, then those that begin with it, then the rest, newest first in each;
    // at most limits::searchResults of them within limits::searchAnswerBytes. Nothing
    // when the database failed.
    std::optional<QByteArray> search(const QString &query) const;

private:
    // A deck's id or name as its column holds it: text in SQLite, UTF-8 bytes in PostgreSQL.
    QVariant textValue(const QByteArray &utf8) const;
    bool lockOwner(const QString &owner);
    Result<bool> removeStrayFiles();
    Result<QByteArray> addDatabaseAsset(qint64 serverId, const QString &filename, qint64 size,
                                        const std::function<std::optional<QByteArray>()> &keep);
    std::optional<qint64> addAssetRow(qint64 serverId, const QString &filename, qint64 size, const QString &file,
                                      const QByteArray &sha256);
    Lookup<AssetBody> databaseAsset(qint64 serverId, qint64 assetId);
    QString filePath(const QString &file) const { return assetDir_ + QLatin1Char('/') + file; }
    // Where the asset's bytes are now.
    Lookup<QString> assetFile(qint64 serverId, qint64 assetId) const;

    QSqlDatabase db_;
    bool postgres_;
    QString assetDir_;
    AssetCache assetCache_;      // by asset row, with files: one server changes them
    ContentCache contentCache_;  // by SHA-256, with the database's blobs
    // By search entry: a deck published again is entered anew, so on PostgreSQL an
    // entry's body never changes; SQLite may give a new entry a removed one's number.
    mutable AssetCache bodyCache_;
    // Made by load(), or on first use: a store for one upload's transaction never searches.
    NameIndex &names() const;
    mutable std::optional<NameIndex> names_;
    Blobs blobs_;
    // On PostgreSQL: an asset's bytes and size, read for every download.
    QSqlQuery assetContent_;
    AssetFiles *assetFiles_ = nullptr;
};
