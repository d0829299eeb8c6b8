#pragma once

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <optional>

class DeckStore;

// What one account may keep and send; settings of quennel-exchange.
struct Quotas {
    qint64 decks = 1000;
    qint64 bytes = 1024LL * 1024 * 1024;
    // Publications and asset uploads. A deck sends one upload per asset file, one
    // after another, and the program does not send again what was refused: a
    // minute's worth may come at once, and thousands of files at 20 a second.
    int requestsPerMinute = 1200;
};

// Each account's requests as a bucket that fills at the allowed pace: a minute's
// worth at once, then that many a minute. In memory for a server of its own; in the
// database (`shared`) when servers share one, so that an account's requests count
// whichever server they reach.
class RequestRate {
public:
    explicit RequestRate(int perMinute, QSqlDatabase shared = {}) : perMinute_(perMinute), db_(std::move(shared)) {}

    enum class Admission { Admitted, Refused, Failed };
    // Whether the account may send a request at `nowMs`; it is counted when so. A
    // database that cannot count it fails: no request goes uncounted.
    Admission admit(const QString &account, qint64 nowMs);
    // Seconds until the account may send the next one.
    int secondsToWait(const QString &account, qint64 nowMs) const;
    int perMinute() const { return perMinute_; }

private:
    struct Bucket {
        double requests;  // still allowed
        qint64 at;
    };
    double allowed(const Bucket &bucket, qint64 nowMs) const;
    Admission admitShared(const QString &account, qint64 nowMs);
    std::optional<Bucket> sharedBucket(const QString &account) const;

    int perMinute_;
    QSqlDatabase db_;
    QHash<QString, Bucket> buckets_;
    qint64 lastSweep_ = 0;
};

// A request refused because it would take its account over a quota.
struct OverQuota {
    int status;
    QByteArray message;
};

// Whether publishing a body of that size under that deck id stays within the
// account's quotas; a deck published again under its id replaces the old one.
std::optional<OverQuota> overPublishQuota(const DeckStore &decks, const Quotas &quotas, const QString &owner,
                                          const QByteArray &deckId, qint64 bodyBytes);
// The same for an asset of the deck; one of the same name is replaced. `inFlight`:
// what the account's other uploads under way hold. An asset costs at least
// limits::assetLeastBytes.
std::optional<OverQuota> overAssetQuota(const DeckStore &decks, const Quotas &quotas, const QString &owner,
                                        qint64 serverId, const QString &filename, qint64 bytes, qint64 inFlight);
// The same before an asset's body is read, or while it arrives: whether the least it
// can hold would be over the quota even in place of the deck's largest asset.
std::optional<OverQuota> overAssetQuotaAhead(const DeckStore &decks, const Quotas &quotas, const QString &owner,
                                             qint64 serverId, qint64 leastBytes, qint64 inFlight);
// What an asset of that size costs of the byte quota.
qint64 assetCost(qint64 bytes);
