/*
 * Ties a listener, its connections and the bridge to the handlers around one io_context, run by a
 * single QThread. An admitted socket becomes a shared Connection, which is given the bridge to
 * reach the handlers. listen() opens the port and queues the first accept before it starts the
 * thread, so run() finds work and does not return at once. The destructor stops the loop, waits
 * for its thread, then marks the bridge stopped.
 */
#include "exchange/http/http_server.h"

#include "exchange/http/connection.h"
#include "exchange/http/listener.h"
#include "exchange/http/qt_bridge.h"

#include <boost/asio/io_context.hpp>

#include <QThread>

#include <memory>

#include <sys/resource.h>

namespace asio = boost::asio;

struct HttpServer::Impl {
    Impl(HttpHandler &handler, TransportLimits limits) : bridge(handler), limits(limits) {}

    // Declared first, so let go of last: connections let go of their bodies through it.
    QtBridge bridge;
    TransportLimits limits;
    asio::io_context io;
    Listener listener{io, limits, [this](asio::ip::tcp::socket socket, std::unique_ptr<Admission> admission) {
                          std::make_shared<Connection>(std::move(socket), std::move(admission), bridge, limits)->start();
                      }};
    std::unique_ptr<QThread> network;
};

HttpServer::HttpServer(HttpHandler &handler, TransportLimits limits) : impl_(std::make_unique<Impl>(handler, limits)) {}

HttpServer::~HttpServer()
{
    // Makes run() return even with operations still pending; without it the wait below would not
    // end.
    impl_->io.stop();
    if (impl_->network)
        impl_->network->wait();
    impl_->bridge.stop();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address.toString().toStdString(), ec);
    std::string reason = ec ? ec.message() : std::string();
    if (ec || !impl_->listener.open({ip, port}, reason)) {
        if (error)
            *error = QString::fromStdString(reason);
        return false;
    }
    impl_->listener.start();
    impl_->network.reset(QThread::create([this] { impl_->io.run(); }));
    // Its frames are small; a small stack keeps what the thread touches small too.
    impl_->network->setStackSize(256 * 1024);
    impl_->network->start();
    return true;
}

quint16 HttpServer::port() const { return impl_->listener.port(); }

qint64 raiseDescriptorLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit asks for 1 << 20, that is 1,048,576; if setrlimit refuses,
        // `limit` keeps the old soft value.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? qint64(1) << 20 : qint64(limit.rlim_cur);
}
