#pragma once

#include <QTcpServer>

// A listener whose connections refuse oversized requests while they arrive: the
// headers are read as they come in, and a request whose declared body is over its
// limit is answered 413 and its body thrown away rather than held in memory.
// Requests within their limits pass to the HTTP server untouched.
class GuardedTcpServer : public QTcpServer {
public:
    // `httpServer` is the object whose reading of each connection is cut off on refusal.
    explicit GuardedTcpServer(QObject *httpServer, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QObject *httpServer_;
};

// The largest body a request may carry, by its method and path.
qint64 bodyLimit(QByteArrayView method, QByteArrayView path);
