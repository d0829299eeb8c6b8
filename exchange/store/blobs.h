#pragma once

#include "exchange/asset_body.h"

#include <QByteArray>
#include <QSqlDatabase>

#include <memory>
#include <optional>

// Asset bytes in PostgreSQL, kept once by their SHA-256 whichever decks carry them, in
// chunks written and read one at a time: no asset is held whole to store or send it.
// Bytes no asset names any more stay a while for downloads under way, then go.
class Blobs {
public:
    static constexpr qint64 chunkBytes = 256 * 1024;
    // Longer than any download of the largest asset at the slowest pace a client is let keep.
    static constexpr qint64 keptAfterRelease = 24 * 3600;

    explicit Blobs(QSqlDatabase db) : db_(std::move(db)) {}

    // In the caller's transaction: the bytes kept, unless they are already; gives
    // their SHA-256, which an asset row then names.
    std::optional<QByteArray> keep(QByteArrayView bytes);
    // In the caller's transaction: chunks written as they arrived under `provisional`, a
    // key no SHA-256 can be, kept under their SHA-256 as keep() would; dropped if those
    // bytes are already kept.
    bool keepWritten(const QByteArray &provisional, const QByteArray &sha256, qint64 size);
    // In the caller's transaction: notes that the bytes may be unnamed from now on.
    bool release(const QByteArray &sha256, qint64 now);
    // Removes bytes unnamed for longer than keptAfterRelease. `everything` also notes
    // unnamed bytes that were not noted (two servers replacing one asset at once), at
    // the cost of reading every row.
    bool sweep(qint64 now, bool everything);

    // The bytes whole, for those small enough to keep in memory.
    std::optional<QByteArray> read(const QByteArray &sha256, qint64 size) const;
    // A device reading them a chunk at a time. It opens only while the asset of that
    // row and deck still names them: one replaced meanwhile is sent as it is now.
    std::unique_ptr<QIODevice> reader(const QByteArray &sha256, qint64 size, qint64 assetId, qint64 deck) const;

private:
    QSqlDatabase db_;
};
