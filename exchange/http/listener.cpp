#include "exchange/http/listener.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string refusal(http::status status, const char *text)
{
    http::response<http::string_body> answer(status, 11, std::string(text) + '\n');
    answer.set(http::field::content_type, "text/plain; charset=utf-8");
    answer.keep_alive(false);
    answer.prepare_payload();
    std::ostringstream bytes;
    bytes << answer;
    return bytes.str();
}

// Answers and closes a connection past a cap without taking it on.
void turnAway(tcp::socket &socket, const std::string &answer)
{
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    // What the client already sent is read, so that closing does not reset the
    // connection before it reads the answer.
    char scratch[16 * 1024];
    while (socket.read_some(asio::buffer(scratch), ec) > 0) {
    }
    socket.write_some(asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

asio::ip::address unmapped(const asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

Admission::Admission(std::shared_ptr<Counts> counts, asio::ip::address address)
    : counts_(std::move(counts)), address_(std::move(address))
{
    ++counts_->connections;
    ++counts_->byAddress[address_];
}

Admission::~Admission()
{
    --counts_->connections;
    if (--counts_->byAddress[address_] <= 0)
        counts_->byAddress.erase(address_);
}

Listener::Listener(asio::io_context &io, TransportLimits limits, Take take)
    : acceptor_(io), pause_(io), limits_(limits), take_(std::move(take))
{
}

bool Listener::open(const tcp::endpoint &endpoint, std::string &error)
{
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    // Connections arriving in a burst wait in the kernel's queue; a short one drops
    // their handshakes, and a client waits a second to retry.
    if (!ec)
        acceptor_.listen(4096, ec);
    if (ec)
        error = ec.message();
    return !ec;
}

unsigned short Listener::port() const
{
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec).port();
}

void Listener::accept()
{
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space
            || ec == asio::error::no_memory) {
            // Out of descriptors: accepting again at once would spin.
            pause_.expires_after(std::chrono::milliseconds(100));
            pause_.async_wait([this](boost::system::error_code) { accept(); });
            return;
        }
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec)
            admit(std::move(socket));
        accept();
    });
}

void Listener::admit(tcp::socket socket)
{
    boost::system::error_code ec;
    const auto address = unmapped(socket.remote_endpoint(ec).address());
    if (ec)
        return;
    if (counts_->connections >= limits_.connections) {
        static const std::string full = refusal(http::status::service_unavailable, "too many connections, try again later");
        return turnAway(socket, full);
    }
    const auto held = counts_->byAddress.find(address);
    if (held != counts_->byAddress.end() && held->second >= limits_.connectionsPerAddress) {
        static const std::string tooMany = refusal(http::status::too_many_requests, "too many connections from this address");
        return turnAway(socket, tooMany);
    }
    // Answers go out whole at once; waiting to coalesce small writes only adds latency.
    socket.set_option(tcp::no_delay(true), ec);
    take_(std::move(socket), std::make_unique<Admission>(counts_, address));
}
