#pragma once

// Network-thread side only: included by exchange/http/*.cpp, never by the handlers.

#include "exchange/http/http_handler.h"
#include "exchange/http/listener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <memory>
#include <optional>

class QtBridge;

// One client's connection: Beast's parser frames each request, one at a time; nothing
// more is read while a request is with the handlers or its answer is going out. One
// timer bounds every phase: a head or body must arrive, and an answer be read, at the
// minimum rate over each window; a connection waiting for its next request goes idle.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket socket, std::unique_ptr<Admission> admission, QtBridge &bridge,
               const TransportLimits &limits);
    void start();

private:
    // Idle: between requests. Head, Body: receiving. Handlers: the request is with them.
    // Answer: sending. Closing: the answer said the connection closes; what still comes is dropped.
    enum class Phase { Idle, Head, Body, Handlers, Answer, Closing };
    using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
    using Head = boost::beast::http::response<boost::beast::http::empty_body>;
    using HeadWriter = boost::beast::http::response_serializer<boost::beast::http::empty_body>;
    static constexpr std::size_t sliceBytes = 64 * 1024;

    void nextRequest();
    void enter(Phase phase);
    void onTimer();
    void read();
    void onRead(boost::system::error_code ec, std::size_t n);
    // Parses what is buffered and moves the request on as far as it goes.
    void drive();
    void headDone();
    void bodyDone();
    // Gives the handlers the slice read so far; reading goes on once they took it.
    void handOff();
    void decided(std::variant<HttpAnswer, ReadWhole, std::shared_ptr<BodySink>> decision);
    Reply reply();
    void refuse(int status, const char *text);
    void respond(HttpAnswer answer);
    void writeBody();
    void onWritten(boost::system::error_code ec, std::size_t n);
    void answered();
    void linger();
    // Aborting resets the connection and drops what the kernel still holds to send.
    void close(bool abort = false);

    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<Admission> admission_;
    QtBridge &bridge_;
    const TransportLimits &limits_;
    boost::asio::steady_timer timer_;
    unsigned timerTurn_ = 0;  // a wait for an older phase finds it moved on
    Phase phase_ = Phase::Idle;
    std::uint64_t progress_ = 0;  // bytes moved in this window
    bool reading_ = false;
    bool waiting_ = false;  // on the handlers' thread: the client is not to blame meanwhile

    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    HttpRequest request_;
    bool keepAlive_ = true;
    std::shared_ptr<BodySink> sink_;  // when the body is read as it arrives
    QByteArray scratch_{qsizetype(sliceBytes), Qt::Uninitialized};
    std::size_t held_ = 0;  // body bytes in scratch_
    std::size_t headBytes_ = 0;  // of this request's head, taken by the parser

    std::optional<Head> head_;
    std::optional<HeadWriter> headWriter_;
    HttpAnswer answer_;
    qint64 sent_ = 0;
    QByteArray slice_;  // pulled from a source
    std::uint64_t lingered_ = 0;
    std::uint64_t drain_ = 0;  // the most lingered_ may reach
};
