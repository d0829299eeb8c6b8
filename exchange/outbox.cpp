#include "outbox.h"

#include "http_util.h"

#include <QTcpSocket>

namespace {

// Bodies up to this size go out in one write, as any other answer.
constexpr qint64 sliceBytes = 64 * 1024;
// Answers waiting behind one still going out; a client that asks for more without
// reading is dropped rather than have the server hold them all.
constexpr size_t maxWaiting = 16;

}  // namespace

Outbox *Outbox::of(QTcpSocket *socket)
{
    for (QObject *child : socket->children()) {
        if (auto *existing = dynamic_cast<Outbox *>(child))
            return existing;
    }
    return new Outbox(socket);
}

Outbox::Outbox(QTcpSocket *socket) : QObject(socket), socket_(socket)
{
    connect(socket, &QIODevice::bytesWritten, this, &Outbox::feed);
}

void Outbox::send(QHttpServerResponder &&responder, Answer &&answer)
{
    if (body_ || !waiting_.empty()) {
        if (waiting_.size() >= maxWaiting) {
            body_.reset();
            waiting_.clear();
            afterPending_ = {};
            socket_->abort();
            return;
        }
        waiting_.push_back({std::move(responder), std::move(answer)});
        return;
    }
    start(std::move(responder), std::move(answer));
    feed();
}

void Outbox::afterPending(std::function<void()> write)
{
    if (!body_ && waiting_.empty())
        write();
    else
        afterPending_ = std::move(write);
}

void Outbox::start(QHttpServerResponder &&responder, Answer &&answer)
{
    if (auto *response = std::get_if<QHttpServerResponse>(&answer)) {
        response->write(std::move(responder));
        return;
    }
    auto &body = std::get<AssetBody>(answer);
    if (body.file) {
        if (!body.file->open(QIODevice::ReadOnly) && body.current) {
            auto now = body.current();
            if (now.failed())
                return storeUnavailable().write(std::move(responder));
            body.file = now.found() ? std::move(*now) : nullptr;
        }
        if (!body.file)
            return textResponse("not found", QHttpServerResponse::StatusCode::NotFound).write(std::move(responder));
        // Named by its row a moment ago: not opening it now is a failure to read the store.
        if (!body.file->isOpen() && !body.file->open(QIODevice::ReadOnly))
            return storeUnavailable().write(std::move(responder));
        body.size = body.file->size();
    }
    if (!body.file && body.size <= sliceBytes) {
        QHttpServerResponse(body.contentType, std::move(body.bytes)).write(std::move(responder));
        return;
    }
    responder.writeStatusLine();
    responder.writeHeader("Content-Type", body.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size));
    socket_->write("\r\n");
    body_ = std::move(body);
    sent_ = 0;
}

void Outbox::feed()
{
    while (body_) {
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            body_.reset();
            waiting_.clear();
            afterPending_ = {};
            return;
        }
        if (sent_ < body_->size) {
            // About a slice waits in the socket's buffer: a download holds that much, not the whole file.
            if (socket_->bytesToWrite() >= sliceBytes)
                return;
            if (!body_->file) {
                // Bytes in memory are handed over whole: the socket shares them with the
                // answer rather than copying them, and passes the kernel as much as it takes
                // in one call rather than a slice per call.
                socket_->write(body_->bytes);
                sent_ = body_->size;
                continue;
            }
            const qint64 length = qMin(sliceBytes, body_->size - sent_);
            slice_.resize(length);
            if (body_->file->read(slice_.data(), length) != length) {
                // The length is promised in the headers: the client must see the answer cut short.
                body_.reset();
                waiting_.clear();
                socket_->abort();
                return;
            }
            socket_->write(slice_.constData(), length);
            sent_ += length;
            continue;
        }
        body_.reset();
        while (!body_ && !waiting_.empty()) {
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            start(std::move(next.responder), std::move(next.answer));
        }
    }
    if (afterPending_ && waiting_.empty())
        std::exchange(afterPending_, {})();
}
