#include "exchange/store/postgres_deck_store.h"

#include "exchange/exchange_limits.h"
#include "exchange/store/asset_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <utility>

// An upload's bytes going to PostgreSQL a chunk at a time as they arrive, on a
// connection of its own, in one transaction: under a provisional key until the asset
// is added, and gone with the transaction if it never is.
class PostgresDeckStore::ChunkWriter : public DeckStore::AssetWriter {
public:
    static inline int open_ = 0;

    explicit ChunkWriter(const QSqlDatabase &main)
    {
        static quint64 serial = 0;
        name_ = QStringLiteral("upload-%1").arg(++serial);
        db_ = QSqlDatabase::cloneDatabase(main, name_);
        ++open_;
    }
    ~ChunkWriter() override
    {
        // Nothing may use the connection once it is gone.
        store_.reset();
        transaction_.reset();
        chunk_ = QSqlQuery();
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        --open_;
    }

    bool open()
    {
        QString error;
        if (!db_.open() || !setUpPostgresSession(db_, error))
            return false;
        transaction_ = std::make_unique<Transaction>(db_);
        if (!transaction_->isOpen())
            return false;
        // One byte longer than any SHA-256: no bytes kept can have this key.
        provisional_ = QByteArray(33, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(provisional_.data()), 8);
        provisional_[32] = 0;
        QSqlQuery row = prepare(db_, QStringLiteral("INSERT INTO blobs (sha256, size) VALUES (?, 0)"));
        row.addBindValue(provisional_);
        if (!run(row))
            return false;
        chunk_ = prepare(db_, QStringLiteral("INSERT INTO blob_chunks (sha256, seq, bytes) VALUES (?, ?, ?)"));
        store_ = std::make_unique<PostgresDeckStore>(db_, nullptr);
        return true;
    }

    bool write(QByteArrayView bytes) override
    {
        size_ += bytes.size();
        hash_.addData(bytes);
        while (!bytes.isEmpty()) {
            const qsizetype take = qMin<qsizetype>(bytes.size(), Blobs::chunkBytes - pending_.size());
            pending_ += bytes.first(take);
            bytes = bytes.sliced(take);
            if (pending_.size() == Blobs::chunkBytes && !flush())
                return false;
        }
        return true;
    }

    DeckStore &store() override { return *store_; }
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename) override
    {
        return store_->addKeptAsset(serverId, filename, size_, [this] { return keep(store_->blobs_); });
    }
    bool commit() override { return transaction_ && transaction_->commit(); }

private:
    // The bytes kept under their SHA-256, which is given.
    std::optional<QByteArray> keep(Blobs &blobs)
    {
        if (!pending_.isEmpty() && !flush())
            return std::nullopt;
        const QByteArray sha256 = hash_.result();
        if (!blobs.keepWritten(provisional_, sha256, size_))
            return std::nullopt;
        return sha256;
    }

    bool flush()
    {
        chunk_.bindValue(0, provisional_);
        chunk_.bindValue(1, seq_++);
        chunk_.bindValue(2, pending_);
        pending_.clear();
        return run(chunk_);
    }

    QString name_;
    QSqlDatabase db_;
    std::unique_ptr<Transaction> transaction_;
    std::unique_ptr<PostgresDeckStore> store_;
    QSqlQuery chunk_;
    QByteArray provisional_;
    QByteArray pending_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 seq_ = 0;
};

PostgresDeckStore::PostgresDeckStore(QSqlDatabase db, AssetFiles *assetFiles)
    : SqlDeckStore(std::move(db)), contentCache_(limits::assetCacheBytes, limits::cachedAssetBytes), blobs_(db_),
      assetFiles_(assetFiles)
{
}

Result<bool> PostgresDeckStore::load()
{
    // Prepared now, outside any transaction that a failed statement could have spoilt.
    names();
    if (!blobs_.sweep(QDateTime::currentSecsSinceEpoch(), true))
        return Result<bool>::failure(QStringLiteral("cannot remove unused asset bytes"));
    return true;
}

bool PostgresDeckStore::lockOwner(const QString &owner)
{
    // Held until the transaction ends; taken again by the same connection, it is held twice.
    QSqlQuery lock = prepare(db_, QStringLiteral("SELECT pg_advisory_xact_lock(1, hashtext(?))"));
    lock.addBindValue(owner);
    return run(lock);
}

std::optional<DeckStore::OwnerTurn> PostgresDeckStore::ownerTurn(const QString &owner)
{
    auto transaction = std::make_unique<Transaction>(db_);
    if (!transaction->isOpen() || !lockOwner(owner))
        return std::nullopt;
    return OwnerTurn(std::move(transaction));
}

Result<QByteArray> PostgresDeckStore::addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes)
{
    return addKeptAsset(serverId, filename, bytes.size(), [this, bytes] { return blobs_.keep(bytes); });
}

std::unique_ptr<DeckStore::AssetWriter> PostgresDeckStore::assetWriter()
{
    if (ChunkWriter::open_ >= limits::databaseUploads)
        return nullptr;
    auto writer = std::make_unique<ChunkWriter>(db_);
    return writer->open() ? std::move(writer) : nullptr;
}

Result<QByteArray> PostgresDeckStore::addKeptAsset(qint64 serverId, const QString &filename, qint64 size,
                                                   const std::function<std::optional<QByteArray>()> &keep)
{
    using R = Result<QByteArray>;
    const auto failure = [] { return R::failure(QStringLiteral("could not store the asset")); };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Transaction transaction(db_);
    if (!transaction.isOpen())
        return failure();
    QSqlQuery find = prepare(db_, QStringLiteral("SELECT sha256 FROM assets WHERE deck = ? AND filename = ? FOR UPDATE"));
    find.addBindValue(serverId);
    find.addBindValue(filename);
    if (!run(find))
        return failure();
    const std::optional<QByteArray> old = find.next() ? std::optional(find.value(0).toByteArray()) : std::nullopt;
    find.finish();
    const auto hash = keep();
    if (!hash)
        return failure();
    // Replacing an asset gives it a new number, so what was once answered under a number
    // never changes and proxies may keep it. Two servers adding one name at once: the
    // later replaces the earlier.
    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO assets (deck, filename, size, sha256) VALUES (?, ?, ?, ?)"
                                                   " ON CONFLICT (deck, filename) DO UPDATE"
                                                   " SET id = nextval(pg_get_serial_sequence('assets', 'id')),"
                                                   " size = excluded.size, sha256 = excluded.sha256 RETURNING id"));
    insert.addBindValue(serverId);
    insert.addBindValue(filename);
    insert.addBindValue(size);
    insert.addBindValue(*hash);
    const auto id = numberLookup(insert);
    if (!id.found() || (old && *old != *hash && !blobs_.release(*old, now)) || !transaction.commit())
        return failure();
    if (old && *old != *hash)
        blobs_.sweep(now, false);
    return assetAdded(*id, filename);
}

Lookup<AssetBody> PostgresDeckStore::asset(qint64 serverId, qint64 assetId)
{
    using Content = std::pair<QByteArray, qint64>;
    // Read every time: another server may have replaced the asset's bytes.
    const auto content = [this, serverId, assetId]() -> Lookup<Content> {
        if (!assetContent_)
            assetContent_ = prepare(db_, QStringLiteral("SELECT sha256, size FROM assets WHERE id = ? AND deck = ?"));
        QSqlQuery &query = *assetContent_;
        query.bindValue(0, assetId);
        query.bindValue(1, serverId);
        if (!run(query))
            return Lookup<Content>::failure();
        if (!query.next())
            return noRow<Content>(query);
        Content found(query.value(0).toByteArray(), query.value(1).toLongLong());
        query.finish();
        return found;
    };
    const auto found = content();
    if (!found.found())
        return missing<AssetBody>(found);
    const auto &[hash, size] = *found;
    if (assetFiles_) {
        if (auto place = assetFiles_->place(hash, size))
            return AssetBody{{}, nullptr, size, "application/octet-stream", {}, std::move(*place)};
    }
    auto bytes = contentCache_.find(hash);
    if (!bytes && contentCache_.fits(size)) {
        // The row names these bytes: not reading them is a failure, not their absence.
        bytes = blobs_.read(hash, size);
        if (!bytes)
            return Lookup<AssetBody>::failure();
        contentCache_.insert(hash, *bytes);
    }
    if (bytes) {
        if (assetFiles_)
            assetFiles_->keep(hash, *bytes);
        return AssetBody{std::move(*bytes), nullptr, size, "application/octet-stream", {}};
    }
    // The store outlives every connection: the server goes first.
    auto current = [this, content, serverId, assetId]() -> Lookup<std::unique_ptr<QIODevice>> {
        const auto now = content();
        if (!now.found())
            return missing<std::unique_ptr<QIODevice>>(now);
        return blobs_.reader(now->first, now->second, assetId, serverId);
    };
    auto reader = blobs_.reader(hash, size, assetId, serverId);
    if (assetFiles_)
        reader = assetFiles_->keeping(hash, size, std::move(reader));
    return AssetBody{{}, std::move(reader), size, "application/octet-stream", std::move(current)};
}
