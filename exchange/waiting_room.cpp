/*
 * Parks silent connections in a private epoll set, whose one descriptor the event loop watches.
 * When a parked socket gets bytes or its end, the notifier runs takeReady(), which hands the
 * descriptor on. Until then the room owns it, and closes it on expiry or destruction.
 */
#include "waiting_room.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

WaitingRoom::WaitingRoom(Ready ready, QObject *parent) : QObject(parent), ready_(std::move(ready))
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        return;
    notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WaitingRoom::takeReady);
}

WaitingRoom::~WaitingRoom()
{
    for (const auto &[descriptor, waiting] : waiting_)
        ::close(int(descriptor));
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool WaitingRoom::add(qintptr descriptor, const QHostAddress &address, qint64 now)
{
    if (epoll_ < 0)
        return false;
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = int(descriptor);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, int(descriptor), &event) != 0)
        return false;
    waiting_.emplace(descriptor, Waiting{address, now});
    return true;
}

void WaitingRoom::closeArrivedBefore(qint64 before, const std::function<void(const QHostAddress &)> &closed)
{
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // An arrival exactly at the limit stays: with before at 100, 99 is closed and 100 kept.
        if (it->second.since >= before) {
            ++it;
            continue;
        }
        // Closing takes it out of the epoll set too.
        ::close(int(it->first));
        closed(it->second.address);
        it = waiting_.erase(it);
    }
}

void WaitingRoom::takeReady()
{
    epoll_event events[256];
    // The zero timeout never blocks the loop. Beyond 256 ready sockets, the epoll descriptor stays
    // readable and the notifier fires again.
    const int count = ::epoll_wait(epoll_, events, 256, 0);
    for (int i = 0; i < count; ++i) {
        const qintptr descriptor = events[i].data.fd;
        const auto it = waiting_.find(descriptor);
        if (it == waiting_.end())
            continue;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, int(descriptor), nullptr);
        // Copied because the erase destroys the entry, which must go before ready_ runs: the
        // descriptor is then no longer the room's to close.
        const QHostAddress address = it->second.address;
        waiting_.erase(it);
        ready_(descriptor, address);
    }
}
