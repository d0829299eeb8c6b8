#include "request_guard.h"

#include "exchange_limits.h"
#include "outbox.h"
#include "request_head.h"
#include "waiting_room.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Past this, a refused body is not read to its end: the connection is just closed.
constexpr qint64 maxDiscard = 256 * 1024 * 1024;

// Past this, a body read as it arrives waits for the reader to take what is held.
constexpr qint64 streamedBufferBytes = 256 * 1024;

const char *reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// A whole answer, after which the connection closes.
QByteArray answerBytes(int status, QByteArrayView reason, QByteArrayView contentType, QByteArrayView body,
                       QByteArrayView retryAfter = {})
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toByteArray() + "\r\nContent-Type: "
        + contentType.toByteArray() + "\r\nContent-Length: " + QByteArray::number(body.size());
    if (!retryAfter.isEmpty())
        answer += "\r\nRetry-After: " + retryAfter.toByteArray();
    return answer + "\r\nConnection: close\r\n\r\n" + body.toByteArray();
}

QByteArray plainAnswer(int status, QByteArrayView reason, QByteArrayView text)
{
    return answerBytes(status, reason, "text/plain; charset=utf-8", text.toByteArray() + '\n');
}

class RequestGuard;

}  // namespace

QByteArray PlainAnswer::bytes() const { return answerBytes(status, reasonOf(status), contentType, body, retryAfter); }

struct GuardedTcpServer::Held {
    std::vector<RequestGuard *> guards;
    BodyTaker taker;
    QHash<QHostAddress, int> byAddress;
    QElapsedTimer clock;
};

namespace {

void releaseAddress(GuardedTcpServer::Held &held, const QHostAddress &address)
{
    if (--held.byAddress[address] <= 0)
        held.byAddress.remove(address);
}

// Watches one connection's bytes ahead of the HTTP server (its slot runs first), and
// the time its client takes.
class RequestGuard : public QObject {
public:
    RequestGuard(QTcpSocket *socket, QObject *httpServer, TransportLimits limits,
                 std::shared_ptr<GuardedTcpServer::Held> held, QHostAddress address)
        : QObject(socket), socket_(socket), httpServer_(httpServer), limits_(limits), held_(std::move(held)),
          address_(std::move(address))
    {
        index_ = held_->guards.size();
        held_->guards.push_back(this);
        ++held_->byAddress[address_];
        connect(socket, &QIODevice::readyRead, this, &RequestGuard::inspect);
        // A client gone mid-body leaves nothing of it.
        connect(socket, &QAbstractSocket::disconnected, this, [this] { reader_.reset(); });
        connect(socket, &QIODevice::bytesWritten, this, [this] {
            if (!head_ && bodyLeft_ == 0 && !refusing_)
                wait(limits_.idleTimeoutMs);
        });
        wait(limits_.idleTimeoutMs);
    }

    ~RequestGuard() override
    {
        auto &guards = held_->guards;
        guards[index_] = guards.back();
        guards[index_]->index_ = index_;
        guards.pop_back();
        releaseAddress(*held_, address_);
    }

    bool overdue(qint64 now) const { return now >= deadline_; }

    void expire()
    {
        deadline_ = std::numeric_limits<qint64>::max();
        if (reader_) {
            reader_.reset();
            refusing_ = false;
        }
        if (!refusing_ && (head_ || bodyLeft_ > 0)) {
            refuse(408, "Request Timeout", "request not received in time", 0, false);
            return;
        }
        // Nothing arriving and nothing draining: an answer the client does not read is
        // dropped, a quiet connection closed.
        if (refusing_ || socket_->bytesToWrite() > 0 || Outbox::of(socket_)->busy())
            socket_->abort();
        else
            socket_->disconnectFromHost();
        // The server lets go of a connection it has stopped reading only when it closes.
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            socket_->deleteLater();
    }

private:
    // Timers are not set per connection: moving a deadline is a store, and one sweep
    // over all connections finds those past theirs.
    void wait(qint64 ms) { deadline_ = held_->clock.elapsed() + ms; }

    void inspect()
    {
        if (reader_) {
            stream();
            return;
        }
        if (refusing_) {
            discard();
            return;
        }
        // The server reads everything on each signal, so what is unread now is new.
        const QByteArray data = socket_->peek(socket_->bytesAvailable());
        qsizetype pos = 0;
        while (pos < data.size()) {
            // Whether bytes of another request come before this one's in what the server reads now.
            const bool othersFirst = pos > 0 && !(head_ && head_->started());
            if (bodyLeft_ > 0) {
                const qint64 take = qMin<qint64>(bodyLeft_, data.size() - pos);
                bodyLeft_ -= take;
                pos += take;
                if (bodyLeft_ == 0)
                    wait(limits_.idleTimeoutMs);
                continue;
            }
            if (!head_) {
                head_.emplace(limits::headerBytes);
                wait(limits_.headerTimeoutMs);
            }
            pos += head_->feed(QByteArrayView(data).sliced(pos));
            if (const auto &refusal = head_->refusal(); refusal.status != 0) {
                refuse(refusal.status, refusal.reason, refusal.text, 0, false);
                return;
            }
            if (!head_->complete())
                return;
            if (!passHead(data.size() - pos, othersFirst))
                return;
            if (reader_) {
                // The rest of what arrived is this request's body, fed from here on.
                socket_->read(pos);
                stream();
                return;
            }
        }
    }

    // Reads a taken body as it arrives, a bounded slice at a time.
    void stream()
    {
        while (reader_ && bodyLeft_ > 0 && socket_->bytesAvailable() > 0) {
            const QByteArray slice = socket_->read(qMin<qint64>(bodyLeft_, streamedBufferBytes));
            bodyLeft_ -= slice.size();
            reader_->feed(slice);
        }
        if (!reader_ || bodyLeft_ > 0)
            return;
        const PlainAnswer answer = std::exchange(reader_, nullptr)->finish();
        // Anything sent after the body goes unread: the connection closes with the answer.
        response_ = answer.bytes();
        socket_->readAll();
        wait(limits_.idleTimeoutMs);
        this->answer();
    }

    // A whole head read; false when the request was refused.
    bool passHead(qint64 bodyBytesHere, bool othersFirst)
    {
        const RequestHead head = *std::exchange(head_, std::nullopt);
        const qint64 declared = head.bodyLength();
        // A client waiting for "100 Continue" has not sent the body: answer at once.
        const qint64 bodyComing = head.expectsContinue() ? 0 : declared - bodyBytesHere;
        if (declared > bodyLimit(head.method(), head.path())) {
            refuse(413, "Payload Too Large", "request body too large", bodyComing, true);
            return false;
        }
        // Bodies are taken only from a request the server has read none of: one behind
        // others in the same read goes to the server whole, as before.
        BodyTaking taking = held_->taker && !othersFirst ? held_->taker(head) : BodyTaking();
        if (auto *refusal = std::get_if<PlainAnswer>(&taking)) {
            refuse(*refusal, bodyComing, true);
            return false;
        }
        if (auto *reader = std::get_if<std::unique_ptr<BodyReader>>(&taking)) {
            takeOver();
            reader_ = std::move(*reader);
            // Only what the reader holds stays in memory; the rest waits in the kernel.
            socket_->setReadBufferSize(streamedBufferBytes);
            if (head.expectsContinue())
                socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        bodyLeft_ = declared;
        if (bodyLeft_ > 0)
            wait(limits_.bodyTimeoutMs + declared * 1000 / limits_.bodyBytesPerSecond);
        else
            wait(limits_.idleTimeoutMs);
        return true;
    }

    // From here on this connection is ours; the server sees none of it.
    void takeOver()
    {
        QObject::disconnect(socket_, &QIODevice::readyRead, httpServer_, nullptr);
        if (socket_->isTransactionStarted())
            socket_->commitTransaction();
    }

    void refuse(int status, const char *reason, const char *text, qint64 bodyStillComing, bool drain)
    {
        refuse(plainAnswer(status, reason, text), bodyStillComing, drain);
    }

    void refuse(const PlainAnswer &answer, qint64 bodyStillComing, bool drain)
    {
        refuse(answer.bytes(), bodyStillComing, drain);
    }

    void refuse(QByteArray response, qint64 bodyStillComing, bool drain)
    {
        refusing_ = true;
        takeOver();
        response_ = std::move(response);
        toDiscard_ = drain && bodyStillComing <= maxDiscard ? qMax<qint64>(0, bodyStillComing) : 0;
        wait(limits_.idleTimeoutMs);
        socket_->readAll();
        if (toDiscard_ == 0)
            answer();
    }

    void discard()
    {
        toDiscard_ -= socket_->readAll().size();
        wait(limits_.idleTimeoutMs);
        if (toDiscard_ <= 0 && !response_.isEmpty())
            answer();
    }

    void answer()
    {
        // A download still going out on this connection finishes first.
        Outbox::of(socket_)->afterPending([socket = socket_, response = std::exchange(response_, {})] {
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    QTcpSocket *socket_;
    QObject *httpServer_;
    const TransportLimits limits_;
    std::shared_ptr<GuardedTcpServer::Held> held_;
    QHostAddress address_;
    size_t index_ = 0;  // in held_->guards
    qint64 deadline_ = 0;
    std::optional<RequestHead> head_;  // a head being read
    qint64 bodyLeft_ = 0;
    bool refusing_ = false;
    qint64 toDiscard_ = 0;
    QByteArray response_;
    std::unique_ptr<BodyReader> reader_;  // of a body taken from the server
};

// Answers and closes a connection past a cap without taking it on.
void turnAway(qintptr descriptor, const QByteArray &answer)
{
    // What the client already sent is read, so that closing does not reset the connection
    // before it reads the answer.
    char scratch[16 * 1024];
    while (::recv(int(descriptor), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    [[maybe_unused]] const auto sent = ::send(int(descriptor), answer.constData(), size_t(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(int(descriptor), SHUT_WR);
    ::close(int(descriptor));
}

QHostAddress peerOf(qintptr descriptor)
{
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return {};
    QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

}  // namespace

qint64 bodyLimit(QByteArrayView method, QByteArrayView path)
{
    if (method == "POST" && path == "/api/decks")
        return limits::deckBytes;
    const QByteArrayView prefix = "/api/decks/";
    const QByteArrayView suffix = "/assets";
    if (method == "POST" && path.startsWith(prefix) && path.endsWith(suffix)
        && isDecimalNumber(path.sliced(prefix.size(), path.size() - prefix.size() - suffix.size())))
        return limits::assetBytes + limits::multipartOverhead;
    return limits::smallBodyBytes;
}

GuardedTcpServer::GuardedTcpServer(QObject *httpServer, TransportLimits limits, QObject *parent)
    : QTcpServer(parent), httpServer_(httpServer), limits_(limits), held_(std::make_shared<Held>())
{
    // Connections arriving in a burst wait in the kernel's queue for the event loop to
    // take them; a short queue drops their handshakes, and a client waits a second to retry.
    setListenBacklogSize(4096);
    held_->clock.start();
    auto *sweeper = new QTimer(this);
    const int shortest = std::min({limits_.headerTimeoutMs, limits_.idleTimeoutMs, limits_.bodyTimeoutMs});
    sweeper->setInterval(std::clamp(shortest / 8, 10, 1000));
    connect(sweeper, &QTimer::timeout, this, &GuardedTcpServer::sweep);
    sweeper->start();
    waitingRoom_ = new WaitingRoom(
        [this](qintptr descriptor, const QHostAddress &address) {
            releaseAddress(*held_, address);
            take(descriptor, address);
            // Taken outside the listener's own accepting: the HTTP server is told here.
            Q_EMIT newConnection();
        },
        this);
    // Out of descriptors, a pending connection cannot be taken: wait a moment rather
    // than try again at once, or stop listening for good.
    connect(this, &QTcpServer::acceptError, this, [this] {
        pauseAccepting();
        QTimer::singleShot(100, this, [this] { resumeAccepting(); });
    });
}

void GuardedTcpServer::takeBodies(BodyTaker taker) { held_->taker = std::move(taker); }

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    const QHostAddress address = peerOf(descriptor);
    if (qsizetype(held_->guards.size()) + waitingRoom_->size() >= limits_.connections) {
        static const QByteArray full = plainAnswer(503, "Service Unavailable", "too many connections, try again later");
        return turnAway(descriptor, full);
    }
    if (held_->byAddress.value(address) >= limits_.connectionsPerAddress) {
        static const QByteArray tooMany = plainAnswer(429, "Too Many Requests", "too many connections from this address");
        return turnAway(descriptor, tooMany);
    }
    if (waitingRoom_->add(descriptor, address, held_->clock.elapsed()))
        ++held_->byAddress[address];
    else
        take(descriptor, address);
}

void GuardedTcpServer::take(qintptr descriptor, const QHostAddress &address)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    // Answers go out whole at once; waiting to coalesce small writes only adds latency.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Connected before the server sees the socket, so the guard reads first.
    new RequestGuard(socket, httpServer_, limits_, held_, address);
    addPendingConnection(socket);
}

void GuardedTcpServer::sweep()
{
    // Letting go defers deleting, so every guard listed stays alive through the sweep.
    const qint64 now = held_->clock.elapsed();
    std::vector<RequestGuard *> overdue;
    for (RequestGuard *guard : held_->guards) {
        if (guard->overdue(now))
            overdue.push_back(guard);
    }
    for (RequestGuard *guard : overdue)
        guard->expire();
    waitingRoom_->closeArrivedBefore(now - limits_.idleTimeoutMs,
                                     [this](const QHostAddress &address) { releaseAddress(*held_, address); });
}
