#pragma once

#include "exchange/http/transport_limits.h"

#include <QHostAddress>
#include <QString>

#include <memory>

class HttpHandler;

// Serves HTTP/1.1 on one address. The network runs on a thread of its own; the handler
// is called on the thread this is made on.
class HttpServer {
public:
    HttpServer(HttpHandler &handler, TransportLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Starts listening; false with the reason in `error`.
    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    quint16 port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Raises this process's soft limit of open descriptors to its hard limit; gives the
// limit now in force.
qint64 raiseDescriptorLimit();
