#include "exchange/http/connection.h"

#include "exchange/http/qt_bridge.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <limits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// After an answer that closes the connection, what the client still sends is read and
// dropped, so that it reads the answer rather than a reset: the rest of a refused body
// up to this much, or this much of anything else.
constexpr std::uint64_t maxDrain = 64 * 1024 * 1024;
constexpr std::uint64_t otherDrain = 1024 * 1024;

QHostAddress qtAddress(const asio::ip::address &address)
{
    if (address.is_v4())
        return QHostAddress(address.to_v4().to_uint());
    const auto bytes = address.to_v6().to_bytes();
    return QHostAddress(bytes.data());
}

}  // namespace

Connection::Connection(tcp::socket socket, std::unique_ptr<Admission> admission, QtBridge &bridge, const TransportLimits &limits)
    : socket_(std::move(socket)), admission_(std::move(admission)), bridge_(bridge), limits_(limits),
      timer_(socket_.get_executor()), buffer_(std::size_t(limits.headerBytes) + 16 * 1024)
{
}

void Connection::start()
{
    nextRequest();
    drive();
}

void Connection::nextRequest()
{
    parser_.emplace();
    parser_->header_limit(std::uint32_t(limits_.headerBytes));
    // The route's own limit is set once the head tells which route it is; a declared
    // length past it is refused there, with the body drained for the client to read why.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    request_ = HttpRequest();
    sink_.reset();
    held_ = 0;
    headBytes_ = 0;
    drain_ = otherDrain;
    enter(buffer_.size() > 0 ? Phase::Head : Phase::Idle);
}

void Connection::enter(Phase phase)
{
    phase_ = phase;
    progress_ = 0;
    const unsigned turn = ++timerTurn_;
    // With the handlers there is no time limit, but the wait still holds the connection:
    // the handlers' side only knows it by a weak pointer.
    if (phase == Phase::Handlers)
        timer_.expires_at(asio::steady_timer::time_point::max());
    else
        timer_.expires_after(std::chrono::milliseconds(phase == Phase::Idle ? limits_.idleTimeoutMs : limits_.rateWindowMs));
    timer_.async_wait([self = shared_from_this(), turn](error_code ec) {
        if (!ec && turn == self->timerTurn_ && self->phase_ != Phase::Handlers)
            self->onTimer();
    });
}

void Connection::onTimer()
{
    const std::uint64_t windowBytes = std::uint64_t(limits_.minBytesPerSecond) * std::uint64_t(limits_.rateWindowMs) / 1000;
    if (waiting_ || (phase_ != Phase::Idle && progress_ >= windowBytes))
        return enter(phase_);
    if (phase_ == Phase::Head || phase_ == Phase::Body) {
        // Told why, if it still listens; what it sends from here on is not read.
        sink_.reset();
        HttpAnswer answer = HttpAnswer::text(408, "request not received in time");
        answer.close = true;
        return respond(std::move(answer));
    }
    // An answer the client does not read is dropped, not left to the kernel to keep.
    close(phase_ != Phase::Idle);
}

void Connection::read()
{
    if (reading_ || !socket_.is_open())
        return;
    const std::size_t room = std::min<std::size_t>(16 * 1024, buffer_.max_size() - buffer_.size());
    if (room == 0)
        return refuse(431, "request head too large");
    reading_ = true;
    socket_.async_read_some(buffer_.prepare(room),
                            [self = shared_from_this()](error_code ec, std::size_t n) { self->onRead(ec, n); });
}

void Connection::onRead(error_code ec, std::size_t n)
{
    reading_ = false;
    if (ec)
        return close();
    buffer_.commit(n);
    if (phase_ == Phase::Closing) {
        lingered_ += n;
        progress_ += n;
        buffer_.consume(buffer_.size());
        return linger();
    }
    if (phase_ == Phase::Idle)
        enter(Phase::Head);
    if (phase_ == Phase::Head || phase_ == Phase::Body)
        progress_ += n;
    drive();
}

void Connection::drive()
{
    if (waiting_ || phase_ == Phase::Handlers || phase_ == Phase::Answer || phase_ == Phase::Closing)
        return;
    while (!parser_->is_done()) {
        if (buffer_.size() == 0)
            return read();
        const bool inHead = !parser_->is_header_done();
        if (!inHead) {
            parser_->get().body().data = scratch_.data() + held_;
            parser_->get().body().size = sliceBytes - held_;
        }
        error_code ec;
        const std::size_t taken = parser_->put(buffer_.data(), ec);
        buffer_.consume(taken);
        // The parser bounds only the part of a head it has not taken yet: the whole is counted here.
        headBytes_ += inHead ? taken : 0;
        if (headBytes_ > std::size_t(limits_.headerBytes))
            return refuse(431, "request head too large");
        if (!inHead) {
            held_ = sliceBytes - parser_->get().body().size;
            if (!sink_) {
                request_.body.append(scratch_.constData(), qsizetype(held_));
                held_ = 0;
            }
        }
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec == http::error::need_more)
            return read();
        if (ec == http::error::header_limit)
            return refuse(431, "request head too large");
        if (ec == http::error::body_limit)
            return refuse(413, "request body too large");
        if (ec)
            return refuse(400, "malformed request");
        if (inHead && parser_->is_header_done())
            return headDone();
        if (sink_ && held_ == sliceBytes)
            return handOff();
    }
    bodyDone();
}

void Connection::headDone()
{
    const auto &head = parser_->get();
    request_.method = QByteArray(head.method_string().data(), qsizetype(head.method_string().size()));
    request_.target = QByteArray(head.target().data(), qsizetype(head.target().size()));
    request_.route = parseRoute(request_.method, request_.target);
    for (const auto &field : head)
        request_.headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                 QByteArray(field.value().data(), qsizetype(field.value().size()))});
    request_.peer = qtAddress(admission_->address());
    keepAlive_ = head.keep_alive();
    const auto length = parser_->content_length();
    request_.contentLength = length ? qint64(*length) : (parser_->chunked() ? -1 : 0);
    drain_ = length ? std::min(*length, maxDrain) : otherDrain;
    if (std::holds_alternative<route::BadTarget>(request_.route))
        return refuse(400, "bad request target");
    const qint64 limit = bodyLimit(request_.route);
    if (request_.contentLength > limit)
        return refuse(413, "request body too large");
    parser_->body_limit(std::uint64_t(limit));

    enter(Phase::Handlers);
    bridge_.run([&bridge = bridge_, head = request_, self = weak_from_this(), executor = socket_.get_executor()] {
        Decision decision = bridge.handler().decide(head);
        std::variant<HttpAnswer, ReadWhole, std::shared_ptr<BodySink>> taken;
        if (auto *answer = std::get_if<HttpAnswer>(&decision))
            taken = std::move(*answer);
        else if (std::holds_alternative<ReadWhole>(decision))
            taken = ReadWhole{};
        else
            taken = bridge.keptHere(std::shared_ptr<BodySink>(std::move(std::get<std::unique_ptr<BodySink>>(decision))));
        asio::post(executor, [self, taken = std::move(taken)]() mutable {
            if (auto connection = self.lock())
                connection->decided(std::move(taken));
        });
    });
}

void Connection::decided(std::variant<HttpAnswer, ReadWhole, std::shared_ptr<BodySink>> decision)
{
    if (auto *answer = std::get_if<HttpAnswer>(&decision)) {
        // Refused by its head: the body is never read, so the connection cannot go on.
        answer->close = true;
        return respond(std::move(*answer));
    }
    if (auto *sink = std::get_if<std::shared_ptr<BodySink>>(&decision))
        sink_ = std::move(*sink);
    enter(Phase::Body);
    if (!beast::iequals(parser_->get()[http::field::expect], "100-continue"))
        return drive();
    // The client waits for leave to send the body.
    waiting_ = true;
    auto &interim = head_.emplace(http::status::continue_, 11);
    http::async_write(socket_, interim, [self = shared_from_this()](error_code ec, std::size_t) {
        self->waiting_ = false;
        self->head_.reset();
        if (ec)
            return self->close();
        self->drive();
    });
}

void Connection::handOff()
{
    waiting_ = true;
    const qsizetype size = qsizetype(std::exchange(held_, 0));
    // The slice is lent, not copied: the handlers give it back before reading goes on, and
    // the next slice is read into the same bytes.
    bridge_.run([sink = sink_, slice = scratch_, size, self = weak_from_this(), executor = socket_.get_executor()]() mutable {
        sink->write(QByteArrayView(slice.constData(), size));
        slice = QByteArray();
        asio::post(executor, [self] {
            if (auto connection = self.lock()) {
                connection->waiting_ = false;
                connection->drive();
            }
        });
    });
}

void Connection::bodyDone()
{
    if (sink_ && held_ > 0)
        return handOff();
    enter(Phase::Handlers);
    if (sink_) {
        bridge_.run([sink = std::exchange(sink_, nullptr), answerTo = std::make_shared<Reply>(reply())] {
            sink->finish(std::move(*answerTo));
        });
        return;
    }
    bridge_.run([&bridge = bridge_, request = std::exchange(request_, HttpRequest()), answerTo = std::make_shared<Reply>(reply())] {
        bridge.handler().handle(std::move(request), std::move(*answerTo));
    });
}

Reply Connection::reply()
{
    return Reply([&bridge = bridge_, self = weak_from_this(), executor = socket_.get_executor()](HttpAnswer &&answer) {
        // Dropped when the server is going: the network thread has stopped.
        if (bridge.stopping())
            return;
        answer.pull = bridge.keptHere(std::move(answer.pull));
        asio::post(executor, [self, answer = std::move(answer)]() mutable {
            if (auto connection = self.lock())
                connection->respond(std::move(answer));
        });
    });
}

void Connection::refuse(int status, const char *text)
{
    HttpAnswer answer = HttpAnswer::text(status, text);
    answer.close = true;
    respond(std::move(answer));
}

void Connection::respond(HttpAnswer answer)
{
    if (phase_ == Phase::Answer || phase_ == Phase::Closing)
        return;
    waiting_ = false;
    answer_ = std::move(answer);
    if (!keepAlive_)
        answer_.close = true;
    enter(Phase::Answer);
    auto &head = head_.emplace();
    head.version(11);
    head.result(unsigned(answer_.status));
    if (!answer_.contentType.isEmpty())
        head.set(http::field::content_type, beast::string_view(answer_.contentType.constData(), std::size_t(answer_.contentType.size())));
    for (const auto &[name, value] : answer_.headers)
        head.set(beast::string_view(name.constData(), std::size_t(name.size())),
                 beast::string_view(value.constData(), std::size_t(value.size())));
    if (answer_.status != 204 && answer_.status >= 200)
        head.content_length(std::uint64_t(answer_.bodyLength()));
    head.keep_alive(!answer_.close);
    sent_ = 0;
    http::async_write_header(socket_, headWriter_.emplace(head), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->onWritten(ec, n);
        if (!ec)
            self->writeBody();
    });
}

void Connection::writeBody()
{
    const qint64 length = answer_.bodyLength();
    if (sent_ >= length)
        return answered();
    if (!answer_.pull) {
        const qint64 n = std::min<qint64>(sliceBytes, length - sent_);
        asio::async_write(socket_, asio::buffer(answer_.body.constData() + sent_, std::size_t(n)),
                          [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->sent_ += qint64(n);
                              self->onWritten(ec, n);
                              if (!ec)
                                  self->writeBody();
                          });
        return;
    }
    // The source lives with the handlers: ask them for the next slice.
    waiting_ = true;
    bridge_.run([pull = answer_.pull, most = std::min<qint64>(sliceBytes, length - sent_), self = weak_from_this(),
                 executor = socket_.get_executor()] {
        std::optional<QByteArray> slice = (*pull)(most);
        asio::post(executor, [self, slice = std::move(slice), most]() mutable {
            auto connection = self.lock();
            if (!connection)
                return;
            connection->waiting_ = false;
            // The length is promised in the head: the client must see the answer cut short.
            if (!slice || slice->isEmpty() || slice->size() > most)
                return connection->close();
            connection->slice_ = std::move(*slice);
            asio::async_write(connection->socket_, asio::buffer(connection->slice_.constData(), std::size_t(connection->slice_.size())),
                              [connection](error_code ec, std::size_t n) {
                                  connection->sent_ += qint64(n);
                                  connection->onWritten(ec, n);
                                  if (!ec)
                                      connection->writeBody();
                              });
        });
    });
}

void Connection::onWritten(error_code ec, std::size_t n)
{
    progress_ += n;
    if (ec)
        close();
}

void Connection::answered()
{
    headWriter_.reset();
    head_.reset();
    const bool closing = answer_.close;
    answer_ = HttpAnswer();
    slice_.clear();
    if (closing) {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        enter(Phase::Closing);
        // What is buffered is the first of what is drained.
        lingered_ = buffer_.size();
        buffer_.consume(buffer_.size());
        return linger();
    }
    nextRequest();
    drive();
}

// Reads and drops what the client still sends, at the least rate, so that closing does
// not reset the connection before the client reads its answer.
void Connection::linger()
{
    if (reading_)
        return;
    if (lingered_ >= drain_ || !socket_.is_open())
        return close();
    reading_ = true;
    socket_.async_read_some(asio::buffer(scratch_.data(), sliceBytes), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->reading_ = false;
        self->lingered_ += n;
        self->progress_ += n;
        if (ec)
            return self->close();
        self->linger();
    });
}

void Connection::close(bool abort)
{

    error_code ignored;
    if (abort)
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    ++timerTurn_;
    timer_.cancel();
    socket_.close(ignored);
    sink_.reset();
}
