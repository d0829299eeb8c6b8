#pragma once

// Network-thread side only: included by exchange/http/*.cpp, never by the handlers.

#include "exchange/http/transport_limits.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

// A connection's place under the caps, given back when it goes.
class Admission {
public:
    struct Counts {
        int connections = 0;
        std::map<boost::asio::ip::address, int> byAddress;
    };
    Admission(std::shared_ptr<Counts> counts, boost::asio::ip::address address);
    ~Admission();
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;
    const boost::asio::ip::address &address() const { return address_; }

private:
    std::shared_ptr<Counts> counts_;
    boost::asio::ip::address address_;
};

// Accepts connections within the caps, answers and closes those past them, and waits a
// moment rather than spin when descriptors run out.
class Listener {
public:
    using Take = std::function<void(boost::asio::ip::tcp::socket, std::unique_ptr<Admission>)>;

    Listener(boost::asio::io_context &io, TransportLimits limits, Take take);
    // On the thread that runs nothing yet; false with the reason.
    bool open(const boost::asio::ip::tcp::endpoint &endpoint, std::string &error);
    unsigned short port() const;
    void start() { accept(); }

private:
    void accept();
    void admit(boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pause_;
    TransportLimits limits_;
    Take take_;
    std::shared_ptr<Admission::Counts> counts_ = std::make_shared<Admission::Counts>();
};
