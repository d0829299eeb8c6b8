#include "exchange/store/sqlite_deck_store.h"

#include "core/storage/file_jobs.h"
#include "exchange/exchange_limits.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <utility>

#include <unistd.h>

namespace {

// The name of a row's asset file. Rows from before the column was filled name none:
// their file is named by the row number.
const QLatin1String fileColumn("COALESCE(file, CAST(id AS TEXT))");

}  // namespace

// An asset's bytes going to a fresh file in the folder, under a name no row gives yet:
// until a row names it, start-up removes it as stray.
class SqliteDeckStore::FileWriter : public DeckStore::AssetWriter {
public:
    explicit FileWriter(SqliteDeckStore &store) : store_(store), dir_(store.assetDir_) {}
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

    DeckStore &store() override { return store_; }
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename) override
    {
        return store_.addWrittenAsset(serverId, filename, *this);
    }

    // The file's name, once its bytes are on disk together with the folder entry naming
    // them; removing it is then the caller's.
    std::optional<QString> keep()
    {
        const bool written = file_.flush() && ::fsync(file_.handle()) == 0 && file_.size() == size_;
        if (!written || FileJobs::syncFolder(dir_) != 0)
            return std::nullopt;
        file_.close();
        kept_ = true;
        return name_;
    }

private:
    SqliteDeckStore &store_;
    QString dir_;
    QString name_;
    QFile file_;
    bool kept_ = false;
};

SqliteDeckStore::SqliteDeckStore(QSqlDatabase db, QString assetDir)
    : SqlDeckStore(std::move(db)), assetDir_(std::move(assetDir)),
      assetCache_(limits::assetCacheBytes, limits::cachedAssetBytes)
{
}

Result<bool> SqliteDeckStore::load()
{
    // Prepared now, outside any transaction that a failed statement could have spoilt.
    names();
    if (!QDir().mkpath(assetDir_))
        return Result<bool>::failure(QStringLiteral("cannot create %1").arg(assetDir_));
    return removeStrayFiles();
}

// The one server's requests already take turns, and asset files are written and
// removed around their own transaction.
std::optional<DeckStore::OwnerTurn> SqliteDeckStore::ownerTurn(const QString &) { return OwnerTurn(); }

Result<bool> SqliteDeckStore::removeStrayFiles()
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

std::unique_ptr<DeckStore::AssetWriter> SqliteDeckStore::assetWriter()
{
    auto writer = std::make_unique<FileWriter>(*this);
    return writer->open() ? std::move(writer) : nullptr;
}

Result<QByteArray> SqliteDeckStore::addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes)
{
    const auto writer = assetWriter();
    if (!writer || !writer->write(bytes))
        return Result<QByteArray>::failure(QStringLiteral("could not store the asset"));
    return writer->addAsset(serverId, filename);
}

Result<QByteArray> SqliteDeckStore::addWrittenAsset(qint64 serverId, const QString &filename, FileWriter &written)
{
    using R = Result<QByteArray>;
    const auto failure = [] { return R::failure(QStringLiteral("could not store the asset")); };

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
    const auto file = written.keep();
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
    // A new number even for a replacement: numbers are never given twice, so what was
    // once answered under a number never changes and proxies may keep it.
    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO assets (deck, filename, size, file) VALUES (?, ?, ?, ?) RETURNING id"));
    insert.addBindValue(serverId);
    insert.addBindValue(filename);
    insert.addBindValue(written.size());
    insert.addBindValue(*file);
    const auto added = numberLookup(insert);
    if (!added.found() || !transaction.commit())
        return fail();
    id = *added;
    // A download under way keeps reading the old file it has open.
    if (replacing)
        QFile::remove(filePath(oldFile));
    return assetAdded(id, filename);
}

Lookup<QString> SqliteDeckStore::assetFile(qint64 serverId, qint64 assetId) const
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

Lookup<AssetBody> SqliteDeckStore::asset(qint64 serverId, qint64 assetId)
{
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
