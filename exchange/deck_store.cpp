#include "deck_store.h"

#include "database.h"
#include "exchange_limits.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// After a query gave no row: there is none, unless reading the rows failed.
template<class T>
Lookup<T> noRow(const QSqlQuery &query)
{
    return query.lastError().isValid() ? Lookup<T>::failure() : Lookup<T>(std::nullopt);
}

// What was not found or could not be looked up, as a lookup of another kind.
template<class T, class U>
Lookup<T> missing(const Lookup<U> &lookup)
{
    return lookup.failed() ? Lookup<T>::failure() : Lookup<T>(std::nullopt);
}

// The name of a row's asset file. Rows from before the column was filled name none:
// their file is named by the row number.
const QLatin1String fileColumn("COALESCE(file, CAST(id AS TEXT))");

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// An asset's bytes going to a fresh file in the folder, under a name no row gives yet:
// until a row names it, start-up removes it as stray.
class FileWriter : public DeckStore::AssetWriter {
public:
    explicit FileWriter(QString dir) : dir_(std::move(dir)) {}
    ~FileWriter() override
    {
        if (!kept_ && file_.isOpen()) {
            file_.close();
            file_.remove();
        }
    }

    bool open()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            name_ = QString::number(QRandomGenerator::system()->generate64() >> 2);
            file_.setFileName(dir_ + QLatin1Char('/') + name_);
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return true;
            if (!file_.exists())
                return false;
        }
        return false;
    }

    bool write(QByteArrayView bytes) override
    {
        size_ += bytes.size();
        return file_.write(bytes.data(), bytes.size()) == bytes.size();
    }

    // The file's name, once its bytes are on disk together with the folder entry naming
    // them; removing it is then the caller's.
    std::optional<QString> keep()
    {
        const bool written = file_.flush() && ::fsync(file_.handle()) == 0 && file_.size() == size_;
        if (!written || !syncPath(dir_, O_RDONLY | O_DIRECTORY))
            return std::nullopt;
        file_.close();
        kept_ = true;
        return name_;
    }

private:
    QString dir_;
    QString name_;
    QFile file_;
    bool kept_ = false;
};

// An upload's bytes going to PostgreSQL a chunk at a time as they arrive, on a
// connection of its own, in one transaction: under a provisional key until the asset
// is added, and gone with the transaction if it never is.
class ChunkWriter : public DeckStore::AssetWriter {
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
        store_ = std::make_unique<DeckStore>(db_, QString());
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

    DeckStore *store() override { return store_.get(); }
    bool commit() override { return transaction_ && transaction_->commit(); }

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

private:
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
    std::unique_ptr<DeckStore> store_;
    QSqlQuery chunk_;
    QByteArray provisional_;
    QByteArray pending_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 seq_ = 0;
};

}  // namespace

DeckStore::DeckStore(QSqlDatabase db, QString assetDir)
    : db_(std::move(db)), postgres_(isPostgres(db_)), assetDir_(std::move(assetDir)),
      assetCache_(limits::assetCacheBytes, limits::cachedAssetBytes),
      contentCache_(limits::assetCacheBytes, limits::cachedAssetBytes), bodyCache_(limits::deckCacheBytes, limits::deckBytes),
      blobs_(db_),
      // One round trip for each download, rather than three to prepare, run and drop it.
      assetContent_(postgres_ ? prepare(db_, QStringLiteral("SELECT sha256, size FROM assets WHERE id = ? AND deck = ?")) : QSqlQuery(db_))
{
}

QVariant DeckStore::textValue(const QByteArray &utf8) const
{
    return postgres_ ? QVariant(utf8) : QVariant(QString::fromUtf8(utf8));
}

bool DeckStore::lockOwner(const QString &owner)
{
    if (!postgres_)
        return true;
    // Held until the transaction ends; taken again by the same connection, it is held twice.
    QSqlQuery lock = prepare(db_, QStringLiteral("SELECT pg_advisory_xact_lock(1, hashtext(?))"));
    lock.addBindValue(owner);
    return run(lock);
}

std::optional<DeckStore::OwnerTurn> DeckStore::ownerTurn(const QString &owner)
{
    if (!postgres_)
        return OwnerTurn();
    auto transaction = std::make_unique<Transaction>(db_);
    if (!transaction->isOpen() || !lockOwner(owner))
        return std::nullopt;
    return OwnerTurn(std::move(transaction));
}

Result<bool> DeckStore::load()
{
    // Prepared now, outside any transaction that a failed statement could have spoilt.
    names();
    if (postgres_) {
        if (!blobs_.sweep(QDateTime::currentSecsSinceEpoch(), true))
            return Result<bool>::failure(QStringLiteral("cannot remove unused asset bytes"));
        return true;
    }
    if (!QDir().mkpath(assetDir_))
        return Result<bool>::failure(QStringLiteral("cannot create %1").arg(assetDir_));
    return removeStrayFiles();
}

Result<bool> DeckStore::removeStrayFiles()
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT %1 FROM assets").arg(fileColumn));
    query.setForwardOnly(true);
    if (!run(query))
        return Result<bool>::failure(query.lastError().text());
    QSet<QString> named;
    while (query.next())
        named.insert(query.value(0).toString());
    QDir dir(assetDir_);
    for (const QString &file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!named.contains(file) && !dir.remove(file))
            return Result<bool>::failure(QStringLiteral("cannot remove the unused asset file %1").arg(filePath(file)));
    }
    return true;
}

Result<QByteArray> DeckStore::publish(const QString &owner, const QByteArray &deckId, const QString &name,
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
    QSqlQuery write = prepare(
        db_, replacing ? QStringLiteral("UPDATE decks SET name = ?, body = ?, published = ? WHERE server_id = ?")
                       : QStringLiteral("INSERT INTO decks (name, body, published, deck_id, owner) VALUES (?, ?, ?, ?, ?)"
                                        " RETURNING server_id"));
    write.addBindValue(postgres_ ? QVariant(storedName.toUtf8()) : QVariant(storedName));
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
    write.finish();
    // Searched as the newest, in the same transaction: a name is found exactly while its deck is kept.
    if (replacing && !names().remove(serverId))
        return fail();
    qint64 entry = 0;
    const auto alias = names().enter(serverId, deckId, storedName, owner, &entry);
    if (!alias || !transaction.commit())
        return fail();
    // The number may be that of the entry just removed, whose body is kept.
    bodyCache_.forget(entry);
    return *alias;
}

std::optional<DeckStore::Usage> DeckStore::usage(const QString &owner) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT decks, bytes FROM usage WHERE owner = ?"));
    query.addBindValue(owner);
    if (!run(query))
        return std::nullopt;
    if (!query.next())
        return Usage{0, 0};
    return Usage{query.value(0).toLongLong(), query.value(1).toLongLong()};
}

std::optional<qint64> DeckStore::publishedBytes(const QString &owner, const QByteArray &deckId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT LENGTH(body) FROM decks WHERE owner = ? AND deck_id = ?"
                                                  " ORDER BY server_id DESC LIMIT 1"));
    query.addBindValue(owner);
    query.addBindValue(textValue(deckId));
    if (!run(query) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

std::optional<qint64> DeckStore::assetBytes(qint64 serverId, const QString &filename) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT size FROM assets WHERE deck = ? AND filename = ?"));
    query.addBindValue(serverId);
    query.addBindValue(filename);
    if (!run(query) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

Lookup<QByteArray> DeckStore::body(qint64 serverId) const
{
    // The entry it is searched under now, which a publication under the same id replaces.
    QSqlQuery entry = prepare(db_, QStringLiteral("SELECT entry FROM deck_names WHERE server_id = ?"));
    entry.addBindValue(serverId);
    if (!run(entry))
        return Lookup<QByteArray>::failure();
    const std::optional<qint64> current = entry.next() ? std::optional(entry.value(0).toLongLong()) : std::nullopt;
    if (!current && entry.lastError().isValid())
        return Lookup<QByteArray>::failure();
    entry.finish();
    if (current) {
        if (auto kept = bodyCache_.find(*current))
            return std::move(*kept);
    }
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

Lookup<QString> DeckStore::owner(qint64 serverId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT owner FROM decks WHERE server_id = ?"));
    query.addBindValue(serverId);
    if (!run(query))
        return Lookup<QString>::failure();
    if (!query.next())
        return noRow<QString>(query);
    return query.value(0).toString();
}

std::optional<qint64> DeckStore::addAssetRow(qint64 serverId, const QString &filename, qint64 size, const QString &file,
                                             const QByteArray &sha256)
{
    // Replacing an asset gives it a new number, so what was once answered under a number
    // never changes and proxies may keep it. Two servers adding one name at once: the
    // later replaces the earlier.
    QSqlQuery insert = prepare(db_, postgres_ ? QStringLiteral("INSERT INTO assets (deck, filename, size, sha256) VALUES (?, ?, ?, ?)"
                                                               " ON CONFLICT (deck, filename) DO UPDATE"
                                                               " SET id = nextval(pg_get_serial_sequence('assets', 'id')),"
                                                               " size = excluded.size, sha256 = excluded.sha256 RETURNING id")
                                              : QStringLiteral("INSERT INTO assets (deck, filename, size, file) VALUES (?, ?, ?, ?)"
                                                               " RETURNING id"));
    insert.addBindValue(serverId);
    insert.addBindValue(filename);
    insert.addBindValue(size);
    insert.addBindValue(postgres_ ? QVariant(sha256) : QVariant(file));
    if (!run(insert) || !insert.next())
        return std::nullopt;
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    return id;
}

Result<QByteArray> DeckStore::addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes)
{
    // Held whole already: kept in this store's own transaction.
    if (postgres_)
        return addDatabaseAsset(serverId, filename, bytes.size(), [this, bytes] { return blobs_.keep(bytes); });
    const auto writer = assetWriter();
    if (!writer || !writer->write(bytes))
        return Result<QByteArray>::failure(QStringLiteral("could not store the asset"));
    return addAsset(serverId, filename, *writer);
}

std::unique_ptr<DeckStore::AssetWriter> DeckStore::assetWriter()
{
    if (postgres_) {
        if (ChunkWriter::open_ >= limits::databaseUploads)
            return nullptr;
        auto writer = std::make_unique<ChunkWriter>(db_);
        return writer->open() ? std::move(writer) : nullptr;
    }
    auto writer = std::make_unique<FileWriter>(assetDir_);
    return writer->open() ? std::move(writer) : nullptr;
}

std::optional<qint64> DeckStore::largestAsset(qint64 serverId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT COALESCE(MAX(size), 0) FROM assets WHERE deck = ?"));
    query.addBindValue(serverId);
    if (!run(query) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

Result<QByteArray> DeckStore::addDatabaseAsset(qint64 serverId, const QString &filename, qint64 size,
                                               const std::function<std::optional<QByteArray>()> &keep)
{
    using R = Result<QByteArray>;
    const auto failure = [] { return R::failure(QStringLiteral("could not store the asset")); };
    const auto answer = [&filename](qint64 id) {
        return compact(QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("filename"), filename}});
    };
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
    const auto id = addAssetRow(serverId, filename, size, {}, *hash);
    if (!id || (old && *old != *hash && !blobs_.release(*old, now)) || !transaction.commit())
        return failure();
    if (old && *old != *hash)
        blobs_.sweep(now, false);
    return answer(*id);
}

Result<QByteArray> DeckStore::addAsset(qint64 serverId, const QString &filename, AssetWriter &written)
{
    using R = Result<QByteArray>;
    const auto failure = [] { return R::failure(QStringLiteral("could not store the asset")); };
    const auto answer = [&filename](qint64 id) {
        return compact(QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("filename"), filename}});
    };
    if (postgres_) {
        auto &chunks = static_cast<ChunkWriter &>(written);
        return addDatabaseAsset(serverId, filename, written.size(), [this, &chunks] { return chunks.keep(blobs_); });
    }

    QSqlQuery find =
        prepare(db_, QStringLiteral("SELECT id, %1 FROM assets WHERE deck = ? AND filename = ?").arg(fileColumn));
    find.addBindValue(serverId);
    find.addBindValue(filename);
    if (!run(find))
        return failure();
    const bool replacing = find.next();
    qint64 id = replacing ? find.value(0).toLongLong() : 0;
    const QString oldFile = replacing ? find.value(1).toString() : QString();
    find.finish();

    // The bytes go to a new file first: until the row names it, the row keeps naming
    // the old file whole, and a crash leaves only a file that start-up removes.
    const auto file = static_cast<FileWriter &>(written).keep();
    if (!file)
        return failure();
    Transaction transaction(db_);
    auto fail = [&] {
        transaction.rollback();
        QFile::remove(filePath(*file));
        return failure();
    };
    if (!transaction.isOpen())
        return fail();
    if (replacing) {
        QSqlQuery remove = prepare(db_, QStringLiteral("DELETE FROM assets WHERE id = ?"));
        remove.addBindValue(id);
        if (!run(remove))
            return fail();
        assetCache_.forget(id);
    }
    // A new number even for a replacement: numbers are never given twice.
    const auto added = addAssetRow(serverId, filename, written.size(), *file, {});
    if (!added || !transaction.commit())
        return fail();
    id = *added;
    // A download under way keeps reading the old file it has open.
    if (replacing)
        QFile::remove(filePath(oldFile));
    return answer(id);
}

Lookup<QByteArray> DeckStore::assetList(qint64 serverId) const
{
    if (const auto deckOwner = owner(serverId); !deckOwner.found())
        return missing<QByteArray>(deckOwner);
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT id, filename FROM assets WHERE deck = ? ORDER BY id"));
    query.addBindValue(serverId);
    if (!run(query))
        return Lookup<QByteArray>::failure();
    QJsonArray list;
    while (query.next()) {
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(query.value(0).toLongLong())},
                                {QStringLiteral("filename"), query.value(1).toString()}});
    }
    // A list cut short is no list.
    if (query.lastError().isValid())
        return Lookup<QByteArray>::failure();
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

Lookup<QString> DeckStore::assetFile(qint64 serverId, qint64 assetId) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT %1 FROM assets WHERE id = ? AND deck = ?").arg(fileColumn));
    query.addBindValue(assetId);
    query.addBindValue(serverId);
    if (!run(query))
        return Lookup<QString>::failure();
    if (!query.next())
        return noRow<QString>(query);
    return filePath(query.value(0).toString());
}

Lookup<AssetBody> DeckStore::databaseAsset(qint64 serverId, qint64 assetId)
{
    using Content = std::pair<QByteArray, qint64>;
    // Read every time: another server may have replaced the asset's bytes.
    const auto content = [this, serverId, assetId]() -> Lookup<Content> {
        QSqlQuery &query = assetContent_;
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

Lookup<AssetBody> DeckStore::asset(qint64 serverId, qint64 assetId)
{
    if (postgres_)
        return databaseAsset(serverId, assetId);
    const auto path = assetFile(serverId, assetId);
    if (!path.found())
        return missing<AssetBody>(path);
    if (auto bytes = assetCache_.find(assetId)) {
        const qint64 size = bytes->size();
        return AssetBody{std::move(*bytes), nullptr, size, "application/octet-stream", {}};
    }
    // Opened when its answer starts: answers waiting behind others hold no descriptor.
    auto file = std::make_unique<QFile>(*path);
    if (!file->exists())
        return std::nullopt;
    const qint64 size = file->size();
    if (!assetCache_.fits(size)) {
        // The store outlives every connection: the server goes first.
        auto current = [this, serverId, assetId]() -> Lookup<std::unique_ptr<QIODevice>> {
            const auto now = assetFile(serverId, assetId);
            if (!now.found())
                return missing<std::unique_ptr<QIODevice>>(now);
            return std::unique_ptr<QIODevice>(std::make_unique<QFile>(*now));
        };
        return AssetBody{{}, std::move(file), size, "application/octet-stream", std::move(current)};
    }
    // A file gone meanwhile was replaced: its number answers no more.
    if (!file->open(QIODevice::ReadOnly))
        return file->exists() ? Lookup<AssetBody>::failure() : Lookup<AssetBody>(std::nullopt);
    QByteArray bytes = file->readAll();
    if (bytes.size() != size)
        return Lookup<AssetBody>::failure();
    assetCache_.insert(assetId, bytes);
    return AssetBody{std::move(bytes), nullptr, size, "application/octet-stream", {}};
}

std::optional<QByteArray> DeckStore::search(const QString &query) const { return names().search(query); }

NameIndex &DeckStore::names() const
{
    if (!names_)
        names_.emplace(db_);
    return *names_;
}
