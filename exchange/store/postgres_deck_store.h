#pragma once

#include "exchange/store/blobs.h"
#include "exchange/store/sql_deck_store.h"

#include <functional>

class AssetFiles;

// Decks in PostgreSQL, asset bytes too, shared by every server on the database:
// nothing kept here in memory can go stale when another server changes a row.
class PostgresDeckStore : public SqlDeckStore {
public:
    // Downloads are handed to nginx from `assetFiles`, once kept there, when given.
    PostgresDeckStore(QSqlDatabase db, AssetFiles *assetFiles);

    // Removes asset bytes no asset has named for a while.
    Result<bool> load() override;
    // A transaction, in which servers sharing the database take turns with one account's changes.
    std::optional<OwnerTurn> ownerTurn(const QString &owner) override;
    // Held whole already: kept in this store's own transaction.
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes) override;
    // On a connection of its own, while fewer than limits::databaseUploads are.
    std::unique_ptr<AssetWriter> assetWriter() override;
    Lookup<AssetBody> asset(qint64 serverId, qint64 assetId) override;

protected:
    // Ids and names are what their authors typed, NULs included: kept as their UTF-8.
    QVariant textValue(const QByteArray &utf8) const override { return utf8; }
    bool lockOwner(const QString &owner) override;

private:
    class ChunkWriter;
    // Keeps the bytes `keep` stores, and names them by the deck's asset of that name.
    Result<QByteArray> addKeptAsset(qint64 serverId, const QString &filename, qint64 size,
                                    const std::function<std::optional<QByteArray>()> &keep);

    ContentCache contentCache_;  // by SHA-256
    Blobs blobs_;
    // An asset's bytes and size, read for every download: prepared at the first, as a
    // store for one upload never downloads.
    std::optional<QSqlQuery> assetContent_;
    AssetFiles *assetFiles_;
};
