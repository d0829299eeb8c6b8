#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <variant>

class RequestHead;

// An answer written to the connection as it stands, for a request the HTTP server never saw.
struct PlainAnswer {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QByteArray retryAfter;  // seconds, when set

    // The whole answer; the connection closes after it.
    QByteArray bytes() const;
};

// Takes a request's body a slice at a time as it arrives, holding a few slices at
// most. Let go before finish(), it keeps nothing of what it was given.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual void feed(QByteArrayView bytes) = 0;
    // The whole body has arrived.
    virtual PlainAnswer finish() = 0;
};

// What becomes of a request, told by its head alone: left to the HTTP server
// (monostate), refused before its body is read, or its body read as it arrives.
using BodyTaking = std::variant<std::monostate, PlainAnswer, std::unique_ptr<BodyReader>>;
using BodyTaker = std::function<BodyTaking(const RequestHead &)>;
