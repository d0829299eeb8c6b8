#pragma once

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <list>
#include <optional>
#include <unordered_map>

// Asset files served lately, whole in memory within a byte budget; the one served
// longest ago goes first. Spares a popular file being read into a fresh buffer
// for every download.
template <typename Key>
class BasicAssetCache {
public:
    // Files larger than `largestFile` are never kept.
    BasicAssetCache(qint64 budget, qint64 largestFile) : budget_(budget), largestFile_(largestFile) {}

    std::optional<QByteArray> find(const Key &key)
    {
        const auto it = byKey_.find(key);
        if (it == byKey_.end())
            return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
    }

    void insert(const Key &key, const QByteArray &bytes)
    {
        forget(key);
        if (!fits(bytes.size()))
            return;
        while (used_ + bytes.size() > budget_) {
            used_ -= entries_.back().second.size();
            byKey_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(key, bytes);
        byKey_.emplace(key, entries_.begin());
        used_ += bytes.size();
    }

    void forget(const Key &key)
    {
        const auto it = byKey_.find(key);
        if (it == byKey_.end())
            return;
        used_ -= it->second->second.size();
        entries_.erase(it->second);
        byKey_.erase(it);
    }

    bool fits(qint64 size) const { return size <= largestFile_ && size <= budget_; }
    qint64 bytes() const { return used_; }

private:
    using Entry = std::pair<Key, QByteArray>;
    struct Hash {
        size_t operator()(const Key &key) const { return qHash(key); }
    };

    qint64 budget_;
    qint64 largestFile_;
    qint64 used_ = 0;
    std::list<Entry> entries_;  // most recently served first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> byKey_;
};

// By asset, deck or search entry.
using AssetCache = BasicAssetCache<qint64>;
// By content: bytes of one SHA-256 never change.
using ContentCache = BasicAssetCache<QByteArray>;
