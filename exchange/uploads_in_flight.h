#pragma once

#include <QHash>
#include <QString>

// Bytes of each account's asset uploads under way, counted against its byte quota
// with what it keeps, so that uploads held open short of their end cannot fill the
// disk past the quota. Counted by this process alone: servers sharing one database
// each admit up to the account's quota of uploads in flight. Used on the handlers'
// thread only.
class UploadsInFlight {
public:
    // One upload's share; given back when it goes.
    class Claim {
    public:
        Claim() = default;
        Claim(UploadsInFlight &owner, QString account) : owner_(&owner), account_(std::move(account)) {}
        Claim(Claim &&other) noexcept;
        Claim &operator=(Claim &&other) noexcept;
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        ~Claim() { release(); }

        // Now holds `bytes` in all.
        void hold(qint64 bytes);
        void release() { hold(0); }
        qint64 bytes() const { return bytes_; }

    private:
        UploadsInFlight *owner_ = nullptr;
        QString account_;
        qint64 bytes_ = 0;
    };

    Claim claim(const QString &account) { return Claim(*this, account); }
    // What the account's uploads under way hold in all.
    qint64 bytes(const QString &account) const { return bytes_.value(account); }

private:
    void change(const QString &account, qint64 by);

    QHash<QString, qint64> bytes_;
};
