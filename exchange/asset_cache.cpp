/*
 * Keeps a list ordered by use and a map of iterators into it, which must change together with the
 * byte count.
 */
#include "asset_cache.h"

std::optional<QByteArray> AssetCache::find(qint64 assetId)
{
    const auto it = byId_.find(assetId);
    if (it == byId_.end())
        return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
}

void AssetCache::insert(qint64 assetId, const QByteArray &bytes)
{
    // Goes first, so the old bytes do not stay behind when their replacement is too large to keep.
    forget(assetId);
    if (!fits(bytes.size()))
        return;
    // `fits` holds the size within the budget, so this ends at the latest with an empty list.
    while (used_ + bytes.size() > budget_) {
        used_ -= entries_.back().second.size();
        byId_.erase(entries_.back().first);
        entries_.pop_back();
    }
    entries_.emplace_front(assetId, bytes);
    byId_.emplace(assetId, entries_.begin());
    used_ += bytes.size();
}

void AssetCache::forget(qint64 assetId)
{
    const auto it = byId_.find(assetId);
    if (it == byId_.end())
        return;
    used_ -= it->second->second.size();
    entries_.erase(it->second);
    byId_.erase(it);
}
