#pragma once

#include "asset_body.h"

#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QObject>

#include <deque>
#include <functional>
#include <variant>

class QTcpSocket;

using Answer = std::variant<QHttpServerResponse, AssetBody>;

// A connection's answers, sent in the order of their requests. A large body read from
// a file goes out a slice at a time as the socket drains, so a download holds a slice
// of memory rather than the whole file; one already in memory is shared with the
// socket, never copied. Answers to requests that arrive meanwhile wait for it to finish.
class Outbox : public QObject {
public:
    // The socket's outbox, made on first use; it goes with the socket.
    static Outbox *of(QTcpSocket *socket);

    void send(QHttpServerResponder &&responder, Answer &&answer);
    // Runs once every answer already in the outbox has gone out, so that bytes written
    // to the socket past the server (a refusal) never land inside a download.
    void afterPending(std::function<void()> write);
    // Whether an answer is still going out or waiting to.
    bool busy() const { return body_ || !waiting_.empty(); }

private:
    explicit Outbox(QTcpSocket *socket);

    struct Waiting {
        QHttpServerResponder responder;
        Answer answer;
    };

    // Writes a whole answer, or the headers of a body that feed() then sends.
    void start(QHttpServerResponder &&responder, Answer &&answer);
    // Tops up the socket's buffer from the body being sent; starts the next answer when done.
    void feed();

    QTcpSocket *socket_;
    std::deque<Waiting> waiting_;
    std::optional<AssetBody> body_;  // being sent
    qint64 sent_ = 0;
    QByteArray slice_;               // read from a file
    std::function<void()> afterPending_;
};
