#pragma once

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <unordered_map>

class QSocketNotifier;

// Connections whose client has not yet sent a byte, kept in an epoll set of their own
// rather than the event loop's: the loop polls every socket it watches on each turn, so
// thousands of silent connections would slow every other client down.
class WaitingRoom : public QObject {
public:
    // `ready` takes each connection once bytes, or its end, arrive.
    using Ready = std::function<void(qintptr descriptor, const QHostAddress &address)>;
    WaitingRoom(Ready ready, QObject *parent = nullptr);
    ~WaitingRoom() override;  // closes the connections still waiting

    // False when the connection cannot wait here; the caller keeps it.
    bool add(qintptr descriptor, const QHostAddress &address, qint64 now);
    // Closes the connections that arrived before `before`, telling `closed` their addresses.
    void closeArrivedBefore(qint64 before, const std::function<void(const QHostAddress &)> &closed);
    qsizetype size() const { return qsizetype(waiting_.size()); }

private:
    void takeReady();

    struct Waiting {
        QHostAddress address;
        qint64 since;
    };

    Ready ready_;
    int epoll_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    std::unordered_map<qintptr, Waiting> waiting_;
};
