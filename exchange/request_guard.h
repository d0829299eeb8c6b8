#pragma once

#include "streamed_body.h"

#include <QTcpServer>

#include <memory>

class WaitingRoom;

// How many connections the server holds and how long it waits for their clients.
struct TransportLimits {
    int connections = 16'384;
    int connectionsPerAddress = 256;
    int headerTimeoutMs = 20'000;  // from a request's first byte to the end of its head
    int idleTimeoutMs = 60'000;    // with no request arriving and no answer draining
    int bodyTimeoutMs = 30'000;    // beyond what the body needs at bodyBytesPerSecond
    qint64 bodyBytesPerSecond = 16 * 1024;
};

// A listener whose connections refuse bad requests while they arrive: each request's
// head is read by one strict set of framing rules before the HTTP server sees it, a
// request whose declared body is over its limit is answered 413 and its body thrown
// away rather than held in memory, and clients too slow or too idle are let go.
// Connections past the caps are answered and closed at once. Requests within their
// limits pass to the HTTP server untouched.
class GuardedTcpServer : public QTcpServer {
public:
    // `httpServer` is the object whose reading of each connection is cut off on refusal.
    GuardedTcpServer(QObject *httpServer, TransportLimits limits, QObject *parent = nullptr);

    // Requests whose bodies are read here as they arrive, never whole: the taker tells
    // by each head which, and refuses before the body when it can.
    void takeBodies(BodyTaker taker);

    // The connections held now; they outlive the listener when it goes first.
    struct Held;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // Hands a connection whose client has spoken to the HTTP server, behind a guard.
    void take(qintptr descriptor, const QHostAddress &address);
    // Lets go of the connections past their time.
    void sweep();

    QObject *httpServer_;
    TransportLimits limits_;
    std::shared_ptr<Held> held_;
    WaitingRoom *waitingRoom_;
};

// The largest body a request may carry, by its method and path.
qint64 bodyLimit(QByteArrayView method, QByteArrayView path);
