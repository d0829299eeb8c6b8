/*
 * Stores byte strings in the database once per SHA-256, cut into numbered chunks under one row
 * that holds the size. keep() stores bytes held in memory, keepWritten() gives chunks already
 * written under a provisional key their real one, and ChunkReader gives them back chunk by chunk.
 * A blob that no asset names is first marked with a release time and removed by a later sweep();
 * storing the same bytes again clears the mark. The storing methods open no transaction
 * themselves, so their callers must hold one and roll it back on failure.
 */
#include "exchange/store/blobs.h"

#include "exchange/crypto/digest.h"
#include "exchange/store/database.h"

#include <cstring>

namespace {

// Reads a blob's chunks in order as the socket drains; one chunk in memory at a time.
class ChunkReader : public QIODevice {
public:
    // `assetId` 0: the bytes whoever names them.
    ChunkReader(QSqlDatabase db, QByteArray sha256, qint64 size, qint64 assetId = 0, qint64 deck = 0)
        : db_(std::move(db)), sha256_(std::move(sha256)), size_(size), assetId_(assetId), deck_(deck)
    {
    }

    // Looks whether the blob is there in the expected size and, with an asset given, whether that
    // asset of that deck still names it. A reader may be opened well after it was made, so this is
    // checked here and not in the constructor.
    bool open(OpenMode mode) override
    {
        QSqlQuery kept = prepare(db_, assetId_ ? QStringLiteral("SELECT 1 FROM assets a JOIN blobs b ON b.sha256 = a.sha256"
                                                                " WHERE a.sha256 = ? AND b.size = ? AND a.id = ? AND a.deck = ?")
                                               : QStringLiteral("SELECT 1 FROM blobs WHERE sha256 = ? AND size = ?"));
        kept.addBindValue(sha256_);
        kept.addBindValue(size_);
        if (assetId_) {
            kept.addBindValue(assetId_);
            kept.addBindValue(deck_);
        }
        if (!run(kept) || !kept.next())
            return false;
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    qint64 size() const override { return size_; }
    bool seek(qint64 pos) override
    {
        if (pos < 0 || pos > size_ || !QIODevice::seek(pos))
            return false;
        // Only the place moves; the chunk in memory stays and serves the next read if that falls
        // within it.
        offset_ = pos;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize && offset_ < size_) {
            // If chunkBytes were 100 and the size 250, offset 230 would fall in chunk 2, 30 bytes
            // in, and at most the 20 bytes left of that chunk would be copied. A read across a
            // border takes another turn of the loop.
            const qint64 seq = offset_ / Blobs::chunkBytes;
            if (seq != chunkSeq_ && !load(seq))
                return done > 0 ? done : -1;
            const qint64 within = offset_ - seq * Blobs::chunkBytes;
            const qint64 length = qMin(maxSize - done, chunk_.size() - within);
            std::memcpy(data + done, chunk_.constData() + within, size_t(length));
            done += length;
            offset_ += length;
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool load(qint64 seq)
    {
        // Prepared once on the first load and only bound anew for each further chunk.
        if (!query_)
            query_.emplace(prepare(db_, QStringLiteral("SELECT bytes FROM blob_chunks WHERE sha256 = ? AND seq = ?")));
        query_->bindValue(0, sha256_);
        query_->bindValue(1, seq);
        if (!run(*query_) || !query_->next())
            return false;
        chunk_ = query_->value(0).toByteArray();
        // Ends the result now, so that none stays open while the socket drains.
        query_->finish();
        chunkSeq_ = seq;
        // Every chunk but the last is whole.
        return chunk_.size() == qMin(Blobs::chunkBytes, size_ - seq * Blobs::chunkBytes);
    }

    QSqlDatabase db_;
    QByteArray sha256_;
    qint64 size_;
    qint64 assetId_;
    qint64 deck_;
    qint64 offset_ = 0;
    qint64 chunkSeq_ = -1;
    QByteArray chunk_;
    std::optional<QSqlQuery> query_;
};

}  // namespace

// Gives the hash under which the bytes can be read, or nothing on failure. Empty bytes get a row
// but no chunks.
std::optional<QByteArray> Blobs::keep(QByteArrayView bytes)
{
    const QByteArray hash = sha256(bytes);
    // Taking the row also waits for a sweep removing it, or a store of the same bytes.
    QSqlQuery claim = prepare(db_, QStringLiteral("INSERT INTO blobs (sha256, size) VALUES (?, ?)"
                                                  " ON CONFLICT (sha256) DO UPDATE SET released = NULL RETURNING size"));
    claim.addBindValue(hash);
    claim.addBindValue(bytes.size());
    // On a conflict the update makes RETURNING give the size of the row already there; one that
    // differs from these bytes is refused.
    if (!run(claim) || !claim.next() || claim.value(0).toLongLong() != bytes.size())
        return std::nullopt;
    claim.finish();
    // Chunks are written with their blob row, in one transaction: a row with chunks has all of them.
    QSqlQuery written = prepare(db_, QStringLiteral("SELECT 1 FROM blob_chunks WHERE sha256 = ? LIMIT 1"));
    written.addBindValue(hash);
    if (!run(written))
        return std::nullopt;
    if (written.next())
        return hash;
    written.finish();
    QSqlQuery chunk = prepare(db_, QStringLiteral("INSERT INTO blob_chunks (sha256, seq, bytes) VALUES (?, ?, ?)"));
    for (qint64 seq = 0; seq * chunkBytes < bytes.size(); ++seq) {
        const QByteArrayView slice = bytes.sliced(seq * chunkBytes, qMin(chunkBytes, bytes.size() - seq * chunkBytes));
        chunk.bindValue(0, hash);
        chunk.bindValue(1, seq);
        // Wraps the caller's bytes without copying them, so they must stay alive until the
        // statement has run.
        chunk.bindValue(2, QByteArray::fromRawData(slice.data(), slice.size()));
        if (!run(chunk))
            return std::nullopt;
    }
    return hash;
}

// For bytes whose hash was known only after they were written. The real row is claimed first; then
// the chunks move to it, unless it already has some.
bool Blobs::keepWritten(const QByteArray &provisional, const QByteArray &sha256, qint64 size)
{
    QSqlQuery claim = prepare(db_, QStringLiteral("INSERT INTO blobs (sha256, size) VALUES (?, ?)"
                                                  " ON CONFLICT (sha256) DO UPDATE SET released = NULL RETURNING size"));
    claim.addBindValue(sha256);
    claim.addBindValue(size);
    if (!run(claim) || !claim.next() || claim.value(0).toLongLong() != size)
        return false;
    claim.finish();
    QSqlQuery written = prepare(db_, QStringLiteral("SELECT 1 FROM blob_chunks WHERE sha256 = ? LIMIT 1"));
    written.addBindValue(sha256);
    if (!run(written))
        return false;
    const bool kept = written.next();
    written.finish();
    if (!kept) {
        QSqlQuery move = prepare(db_, QStringLiteral("UPDATE blob_chunks SET sha256 = ? WHERE sha256 = ?"));
        move.addBindValue(sha256);
        move.addBindValue(provisional);
        if (!run(move))
            return false;
    }
    // Its chunks go with it when the bytes were kept already.
    QSqlQuery drop = prepare(db_, QStringLiteral("DELETE FROM blobs WHERE sha256 = ?"));
    drop.addBindValue(provisional);
    return run(drop);
}

// Success means that the statement ran, not that a row was marked: a blob still named by an asset
// is left as it is. Releasing a blob again restarts its wait.
bool Blobs::release(const QByteArray &sha256, qint64 now)
{
    QSqlQuery release = prepare(db_, QStringLiteral("UPDATE blobs SET released = ? WHERE sha256 = ?"
                                                    " AND NOT EXISTS (SELECT 1 FROM assets WHERE assets.sha256 = blobs.sha256)"));
    release.addBindValue(now);
    release.addBindValue(sha256);
    return run(release);
}

// With everything set, blobs that no asset names and nobody released are marked first and begin
// their wait now. If keptAfterRelease were 100, a blob released at 500 would go from 600 on.
bool Blobs::sweep(qint64 now, bool everything)
{
    QSqlQuery note = prepare(db_, QStringLiteral("UPDATE blobs SET released = ? WHERE released IS NULL"
                                                 " AND NOT EXISTS (SELECT 1 FROM assets WHERE assets.sha256 = blobs.sha256)"));
    note.addBindValue(now);
    // Assets are looked at again, since one may have come to name the blob after its release. A
    // row whose released is NULL does not match the comparison and stays.
    QSqlQuery remove = prepare(db_, QStringLiteral("DELETE FROM blobs WHERE released <= ?"
                                                   " AND NOT EXISTS (SELECT 1 FROM assets WHERE assets.sha256 = blobs.sha256)"));
    remove.addBindValue(now - keptAfterRelease);
    return (!everything || run(note)) && run(remove);
}

// Gives all the bytes or nothing; the uninitialized buffer is handed out only when the read has
// filled it.
std::optional<QByteArray> Blobs::read(const QByteArray &sha256, qint64 size) const
{
    ChunkReader reader(db_, sha256, size);
    if (!reader.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    if (reader.read(bytes.data(), size) != size)
        return std::nullopt;
    return bytes;
}

// The reader comes unopened: a missing blob or asset shows only when its open() fails. It queries
// the database as it is read, so the connection must last as long as the reading.
std::unique_ptr<QIODevice> Blobs::reader(const QByteArray &sha256, qint64 size, qint64 assetId, qint64 deck) const
{
    return std::make_unique<ChunkReader>(db_, sha256, size, assetId, deck);
}
