#pragma once

#include <QByteArray>
#include <QCache>
#include <QtGlobal>

#include <optional>

// Files served lately, whole in memory within a byte budget; the one served longest
// ago goes first. Spares a popular file being read into a fresh buffer for every
// download. A QCache costed by bytes: its values are implicitly shared byte arrays,
// so a hit hands out the kept bytes without copying them.
template <typename Key>
class BasicAssetCache {
public:
    // Files larger than `largestFile` are never kept.
    BasicAssetCache(qint64 budget, qint64 largestFile) : cache_(budget), largestFile_(largestFile) {}

    std::optional<QByteArray> find(const Key &key)
    {
        if (const QByteArray *bytes = cache_.object(key))
            return *bytes;
        return std::nullopt;
    }

    void insert(const Key &key, const QByteArray &bytes)
    {
        cache_.remove(key);
        if (fits(bytes.size()))
            cache_.insert(key, new QByteArray(bytes), bytes.size());
    }

    void forget(const Key &key) { cache_.remove(key); }

    bool fits(qint64 size) const { return size <= largestFile_ && size <= cache_.maxCost(); }
    qint64 bytes() const { return cache_.totalCost(); }

private:
    QCache<Key, QByteArray> cache_;
    qint64 largestFile_;
};

// By asset, deck or search entry.
using AssetCache = BasicAssetCache<qint64>;
// By content: bytes of one SHA-256 never change.
using ContentCache = BasicAssetCache<QByteArray>;
