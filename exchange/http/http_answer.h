#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One answer to one request, as the handlers build it; the HTTP layer frames it.
struct HttpAnswer {
    // Reads the next bytes of a body too large to hold, on the handlers' thread; gives
    // at most `most` bytes, or nothing when the source failed (the answer is then cut
    // short and the connection closed: its length was promised).
    using Pull = std::function<std::optional<QByteArray>(qint64 most)>;

    int status = 200;
    QByteArray contentType;
    QByteArray body;  // shared with the connection, never copied
    QList<std::pair<QByteArray, QByteArray>> headers;
    // When set, the body is `length` bytes read through it rather than `body`.
    std::shared_ptr<Pull> pull;
    qint64 length = 0;
    // The connection closes after this answer.
    bool close = false;

    static HttpAnswer text(int status, QByteArrayView text);
    static HttpAnswer json(QByteArray bytes, int status = 200);
    static HttpAnswer empty(int status);
    HttpAnswer &&withHeader(QByteArray name, QByteArray value) &&
    {
        headers.append({std::move(name), std::move(value)});
        return std::move(*this);
    }
    QByteArray header(QByteArrayView name) const;
    qint64 bodyLength() const { return pull ? length : body.size(); }
};
