/*
 * Counts each account's requests against a refilling bucket and weighs uploads against its stored
 * bytes and decks. The bucket lives in a hash, or in the request_rate table when the rate was
 * given a valid database, and both follow the same arithmetic. The quota checks read usage from
 * the DeckStore, take off what would be replaced, add what is coming and leave the verdict to
 * overBytes. An empty result means within quota; a failed read also comes back as an OverQuota,
 * told apart by its status.
 */
#include "exchange/quotas.h"

#include "exchange/exchange_limits.h"
#include "exchange/http_util.h"
#include "exchange/store/database.h"
#include "exchange/store/deck_store.h"

#include <cmath>

namespace {

using S = HttpStatus;

constexpr qint64 minuteMs = 60'000;

QByteArray mebibytes(qint64 bytes) { return QByteArray::number(double(bytes) / (1024 * 1024), 'f', 1); }

std::optional<OverQuota> overBytes(const Quotas &quotas, qint64 after, const char *what)
{
    // A total exactly at the quota still passes.
    if (after <= quotas.bytes)
        return std::nullopt;
    return OverQuota{int(S::PayloadTooLarge),
                     QByteArray(what) + " not stored: an account may keep " + mebibytes(quotas.bytes)
                         + " MiB of decks and assets, and this would make " + mebibytes(after)
                         + " MiB; what it keeps is unchanged"};
}

// What the account keeps could not be read: no answer either way, as for any read the
// database failed.
OverQuota unchecked()
{
    const HttpAnswer unavailable = storeUnavailable();
    return {unavailable.status, unavailable.body};
}

}  // namespace

// Only computes; the caller stores the result. At 1200 a minute, 500 ms add 500 * 1200 / 60000 =
// 10 requests, capped at 1200. A clock that stepped back counts as no time passed.
double RequestRate::allowed(const Bucket &bucket, qint64 nowMs) const
{
    const double refilled = double(qMax<qint64>(0, nowMs - bucket.at)) * perMinute_ / minuteMs;
    return qMin<double>(perMinute_, bucket.requests + refilled);
}

RequestRate::Admission RequestRate::admitShared(const QString &account, qint64 nowMs)
{
    if (nowMs - lastSweep_ >= minuteMs) {
        lastSweep_ = nowMs;
        QSqlQuery idle = prepare(db_, QStringLiteral("DELETE FROM request_rate WHERE at <= ?"));
        idle.addBindValue(nowMs - minuteMs);
        // The result can be ignored: a stale row left behind refills to the cap anyway, and a
        // deleted one is inserted again as full less one.
        run(idle);
    }
    // A bucket refilled, then one taken when one is there, in one statement: servers
    // admitting the account's requests at once each see the other's. `excluded`
    // holds a full bucket less one, at now.
    QSqlQuery take = prepare(db_, QStringLiteral(
        "INSERT INTO request_rate (account, allowed, at) VALUES (?, ?, ?) ON CONFLICT (account) DO UPDATE"
        " SET allowed = LEAST(excluded.allowed + 1, request_rate.allowed"
        "  + GREATEST(0, excluded.at - request_rate.at) * (excluded.allowed + 1) / 60000.0) - 1,"
        " at = GREATEST(request_rate.at, excluded.at)"
        " WHERE LEAST(excluded.allowed + 1, request_rate.allowed"
        "  + GREATEST(0, excluded.at - request_rate.at) * (excluded.allowed + 1) / 60000.0) >= 1"));
    // With 1200 a minute and 0.4 left, 50 ms later the row holds 1.4, so one is taken and 0.4
    // stored. After only 20 ms it holds 0.8: the WHERE fails and the row keeps its old time, so
    // the refill goes on counting from there.
    take.addBindValue(account);
    take.addBindValue(double(perMinute_ - 1));
    take.addBindValue(nowMs);
    if (!run(take))
        return Admission::Failed;
    // No row changed means the WHERE held the update back; a first request inserts its row and
    // counts as one.
    return take.numRowsAffected() == 1 ? Admission::Admitted : Admission::Refused;
}

// Empty both for an account without a row and for a failed query, so secondsToWait answers 0 in
// either case.
std::optional<RequestRate::Bucket> RequestRate::sharedBucket(const QString &account) const
{
    QSqlQuery query = prepare(db_, QStringLiteral("SELECT allowed, at FROM request_rate WHERE account = ?"));
    query.addBindValue(account);
    if (!run(query) || !query.next())
        return std::nullopt;
    return Bucket{query.value(0).toDouble(), query.value(1).toLongLong()};
}

RequestRate::Admission RequestRate::admit(const QString &account, qint64 nowMs)
{
    if (db_.isValid())
        return admitShared(account, nowMs);
    // Accounts idle for a minute are full again: forget them, so that the table
    // holds only those active lately.
    if (nowMs - lastSweep_ >= minuteMs) {
        lastSweep_ = nowMs;
        buckets_.removeIf([nowMs](const auto &entry) { return nowMs - entry.value().at >= minuteMs; });
    }
    auto it = buckets_.find(account);
    if (it == buckets_.end())
        it = buckets_.insert(account, Bucket{double(perMinute_), nowMs});
    // Refill and time move together, even when the request is then refused: otherwise the same
    // milliseconds would be credited twice.
    it->requests = allowed(*it, nowMs);
    it->at = nowMs;
    if (it->requests < 1)
        return Admission::Refused;
    it->requests -= 1;
    return Admission::Admitted;
}

int RequestRate::secondsToWait(const QString &account, qint64 nowMs) const
{
    std::optional<Bucket> bucket;
    if (db_.isValid()) {
        bucket = sharedBucket(account);
    } else if (const auto it = buckets_.constFind(account); it != buckets_.cend()) {
        bucket = *it;
    }
    if (!bucket)
        return 0;
    const double missing = 1 - allowed(*bucket, nowMs);
    // Rounded up, so that a request is there once the wait is over: an empty bucket at 6 a minute
    // gives 10 seconds, and 0.6 missing at 1200 a minute gives 1.
    return missing <= 0 ? 0 : int(std::ceil(missing * minuteMs / perMinute_ / 1000));
}

std::optional<OverQuota> overPublishQuota(const DeckStore &decks, const Quotas &quotas, const QString &owner,
                                          const QByteArray &deckId, qint64 bodyBytes)
{
    const auto usage = decks.usage(owner);
    const auto replaced = decks.publishedBytes(owner, deckId);
    if (usage.failed() || replaced.failed())
        return unchecked();
    // The deck count binds new ids only; an account at its limit can still publish again what it
    // has.
    if (!replaced.found() && usage->decks >= quotas.decks) {
        return OverQuota{int(S::TooManyRequests), "deck not published: an account may have at most "
                                                 + QByteArray::number(quotas.decks)
                                                 + " decks published; its published decks are unchanged"};
    }
    return overBytes(quotas, usage->bytes - (replaced.found() ? *replaced : 0) + bodyBytes, "deck");
}

qint64 assetCost(qint64 bytes) { return qMax(bytes, limits::assetLeastBytes); }

std::optional<OverQuota> overAssetQuota(const DeckStore &decks, const Quotas &quotas, const QString &owner,
                                        qint64 serverId, const QString &filename, qint64 bytes, qint64 inFlight)
{
    const auto usage = decks.usage(owner);
    const auto replaced = decks.assetBytes(serverId, filename);
    if (usage.failed() || replaced.failed())
        return unchecked();
    // Priced like the incoming asset, floor included, so swapping one tiny file for another leaves
    // the total unchanged.
    const qint64 freed = replaced.found() ? assetCost(*replaced) : 0;
    return overBytes(quotas, usage->bytes - freed + inFlight + assetCost(bytes), "asset");
}

std::optional<OverQuota> overAssetQuotaAhead(const DeckStore &decks, const Quotas &quotas, const QString &owner,
                                             qint64 serverId, qint64 leastBytes, qint64 inFlight)
{
    const auto usage = decks.usage(owner);
    const auto largest = decks.largestAsset(serverId);
    if (usage.failed() || largest.failed())
        return unchecked();
    // With no filename to go by, the largest asset is the most a replacement could free. Passing
    // here is therefore not final: overAssetQuota weighs the asset actually replaced.
    const qint64 freed = largest.found() ? assetCost(*largest) : 0;
    return overBytes(quotas, usage->bytes - freed + inFlight + assetCost(leastBytes), "asset");
}
