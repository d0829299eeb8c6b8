#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <list>
#include <optional>
#include <unordered_map>

// Asset files served lately, whole in memory within a byte budget; the one served
// longest ago goes first. Spares a popular file being read into a fresh buffer
// for every download.
class AssetCache {
public:
    // Files larger than `largestFile` are never kept.
    AssetCache(qint64 budget, qint64 largestFile) : budget_(budget), largestFile_(largestFile) {}

    std::optional<QByteArray> find(qint64 assetId);
    void insert(qint64 assetId, const QByteArray &bytes);
    void forget(qint64 assetId);

    bool fits(qint64 size) const { return size <= largestFile_ && size <= budget_; }
    qint64 bytes() const { return used_; }

private:
    using Entry = std::pair<qint64, QByteArray>;

    qint64 budget_;
    qint64 largestFile_;
    qint64 used_ = 0;
    std::list<Entry> entries_;  // most recently served first
    std::unordered_map<qint64, std::list<Entry>::iterator> byId_;
};
