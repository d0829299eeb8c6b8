/*
 * Keeps each account's total in step with its claims: a claim passes on only the change in what it
 * holds, so releasing is holding zero.
 */
#include "exchange/uploads_in_flight.h"

#include <utility>

UploadsInFlight::Claim::Claim(Claim &&other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), account_(std::move(other.account_)), bytes_(std::exchange(other.bytes_, 0))
{
}

UploadsInFlight::Claim &UploadsInFlight::Claim::operator=(Claim &&other) noexcept
{
    if (this != &other) {
        // The old share goes back first, or its bytes would stay counted with no claim left to
        // return them.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        account_ = std::move(other.account_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void UploadsInFlight::Claim::hold(qint64 bytes)
{
    if (!owner_ || bytes == bytes_)
        return;
    owner_->change(account_, bytes - bytes_);
    bytes_ = bytes;
}

void UploadsInFlight::change(const QString &account, qint64 by)
{
    const qint64 now = (bytes_[account] += by);
    // Accounts with nothing under way are not kept.
    if (now <= 0)
        bytes_.remove(account);
}
