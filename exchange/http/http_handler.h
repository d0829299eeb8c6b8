#pragma once

#include "exchange/http/http_answer.h"
#include "exchange/http/http_request.h"

#include <QByteArrayView>

#include <functional>
#include <memory>
#include <variant>

// Answers one request, once, from the handlers' thread, now or later. An answer for a
// connection that has gone meanwhile is dropped. Let go unanswered, the connection closes.
class Reply {
public:
    using Deliver = std::function<void(HttpAnswer &&answer)>;

    Reply() = default;
    explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
    Reply(Reply &&other) noexcept : deliver_(std::exchange(other.deliver_, {})) {}
    Reply &operator=(Reply &&other) noexcept;
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply();

    void send(HttpAnswer answer);
    explicit operator bool() const { return bool(deliver_); }

private:
    Deliver deliver_;
};

// A body read as it arrives, a slice of at most 64 KiB at a time; the next slice is read
// off the socket only once this one is taken. Let go before finish(), nothing of it stays.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void write(QByteArrayView slice) = 0;
    // The whole body has arrived.
    virtual void finish(Reply reply) = 0;
};

// Read the body whole, up to the route's limit, then handle() the request.
struct ReadWhole {};

// What becomes of a request, told by its head alone: answered before any of its body
// is read (the connection then closes), its body read whole, or read as it arrives.
using Decision = std::variant<HttpAnswer, ReadWhole, std::unique_ptr<BodySink>>;

// The server's side of HTTP. Both run on the thread the HttpServer was made on.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // `head` has no body yet.
    virtual Decision decide(const HttpRequest &head) = 0;
    virtual void handle(HttpRequest request, Reply reply) = 0;
};
