#include "request_guard.h"

#include "exchange_limits.h"
#include "outbox.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// Past this, a refused body is not read to its end: the connection is just closed.
constexpr qint64 maxDiscard = 256 * 1024 * 1024;
constexpr int refusalTimeoutMs = 30'000;

bool isNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Watches one connection's bytes ahead of the HTTP server (its slot runs first).
class RequestGuard : public QObject {
public:
    RequestGuard(QTcpSocket *socket, QObject *httpServer) : QObject(socket), socket_(socket), httpServer_(httpServer)
    {
        connect(socket, &QIODevice::readyRead, this, &RequestGuard::inspect);
    }

private:
    void inspect()
    {
        if (refusing_) {
            discard();
            return;
        }
        // The server reads everything on each signal, so what is unread now is new.
        const QByteArray data = socket_->peek(socket_->bytesAvailable());
        qsizetype pos = 0;
        while (pos < data.size()) {
            if (bodyLeft_ > 0) {
                const qint64 take = qMin<qint64>(bodyLeft_, data.size() - pos);
                bodyLeft_ -= take;
                pos += take;
                continue;
            }
            const qsizetype searchFrom = qMax<qsizetype>(0, head_.size() - 3);
            head_ += QByteArrayView(data).sliced(pos);
            const qsizetype end = head_.indexOf("\r\n\r\n", searchFrom);
            if (end < 0) {
                if (head_.size() > limits::headerBytes)
                    refuse(431, "Request Header Fields Too Large", 0, false);
                return;
            }
            const qsizetype headLength = end + 4;
            pos += headLength - (head_.size() - (data.size() - pos));
            const QByteArray head = head_.left(headLength);
            head_.clear();
            if (!checkHead(head, data.size() - pos))
                return;
        }
    }

    // Looks at one request's headers; false when the request was refused.
    bool checkHead(const QByteArray &head, qint64 bodyBytesHere)
    {
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QList<QByteArray> requestLine = head.left(lineEnd).split(' ');
        if (requestLine.size() != 3) {
            refuse(400, "Bad Request", 0, false);
            return false;
        }
        QByteArray path = requestLine[1];
        if (const qsizetype q = path.indexOf('?'); q >= 0)
            path.truncate(q);

        std::optional<qint64> length;
        bool chunked = false;
        bool expectsContinue = false;
        for (const QByteArray &line : head.mid(lineEnd + 2).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                if (!isNumber(value) || (length && *length != value.toLongLong())) {
                    refuse(400, "Bad Request", 0, false);
                    return false;
                }
                length = value.toLongLong();
            } else if (name == "transfer-encoding") {
                chunked = true;
            } else if (name == "expect") {
                expectsContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
            }
        }
        if (chunked) {
            refuse(411, "Length Required", 0, false);
            return false;
        }
        const qint64 declared = length.value_or(0);
        if (declared > bodyLimit(requestLine[0], path)) {
            // A client waiting for "100 Continue" has not sent the body: answer at once.
            refuse(413, "Payload Too Large", expectsContinue ? 0 : declared - bodyBytesHere, true);
            return false;
        }
        bodyLeft_ = declared;
        return true;
    }

    void refuse(int status, const char *reason, qint64 bodyStillComing, bool drain)
    {
        refusing_ = true;
        // From here on this connection is ours; the server sees none of it.
        QObject::disconnect(socket_, &QIODevice::readyRead, httpServer_, nullptr);
        if (socket_->isTransactionStarted())
            socket_->commitTransaction();
        const QByteArray text = QByteArray(reason) + '\n';
        response_ = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
            + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(text.size())
            + "\r\nConnection: close\r\n\r\n" + text;
        toDiscard_ = drain && bodyStillComing <= maxDiscard ? qMax<qint64>(0, bodyStillComing) : 0;
        QTimer::singleShot(refusalTimeoutMs, this, [this] { socket_->abort(); });
        socket_->readAll();
        if (toDiscard_ == 0)
            answer();
    }

    void discard()
    {
        toDiscard_ -= socket_->readAll().size();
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
    QByteArray head_;
    qint64 bodyLeft_ = 0;
    bool refusing_ = false;
    qint64 toDiscard_ = 0;
    QByteArray response_;
};

}  // namespace

qint64 bodyLimit(QByteArrayView method, QByteArrayView path)
{
    if (method == "POST" && path == "/api/decks")
        return limits::deckBytes;
    const QByteArrayView prefix = "/api/decks/";
    const QByteArrayView suffix = "/assets";
    if (method == "POST" && path.startsWith(prefix) && path.endsWith(suffix)
        && isNumber(path.sliced(prefix.size(), path.size() - prefix.size() - suffix.size())))
        return limits::assetBytes + limits::multipartOverhead;
    return limits::smallBodyBytes;
}

GuardedTcpServer::GuardedTcpServer(QObject *httpServer, QObject *parent) : QTcpServer(parent), httpServer_(httpServer) {}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Answers go out whole at once; waiting to coalesce small writes only adds latency.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Connected before the server sees the socket, so the guard reads first.
    new RequestGuard(socket, httpServer_);
    addPendingConnection(socket);
}
