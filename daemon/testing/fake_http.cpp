/*
 * Serves keep-alive HTTP connections with coroutines on one io_context, run by a single thread.
 * The accept loop starts one coroutine per connection, which reads a request, logs it under mu_,
 * calls the handler and writes its response, then waits for the next. Handler calls therefore
 * never overlap, and a slow one holds up the other connections.
 */
#include "testing/fake_http.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace wardlet::testing {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// std::getline leaves the "\r" of a header line in place, so " 12\r" becomes "12"; a blank value
// becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    std::size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

FakeHTTPServer::FakeHTTPServer(Handler handler, std::string ip)
    : acceptor_(io_), ip_(std::move(ip)), handler_(std::move(handler)) {
    tcp::endpoint ep(asio::ip::make_address(ip_), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // This only queues the accept loop, but run() needs that work: without it, it would return at
    // once.
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

FakeHTTPServer::~FakeHTTPServer() {
    // stop() makes run() return without waiting for open connections. The acceptor is closed after
    // the join, when the thread no longer uses it.
    io_.stop();
    thread_.join();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

std::string FakeHTTPServer::URL() const { return "http://" + ip_ + ":" + std::to_string(port_); }

std::vector<HTTPRequest> FakeHTTPServer::Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void FakeHTTPServer::accept() {
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
            for (;;) {
                tcp::socket s = co_await acceptor_.async_accept(asio::use_awaitable);
                auto serve = [this](tcp::socket s) -> asio::awaitable<void> {
                    asio::streambuf buf;
                    for (;;) {
                        // The read may take in bytes past the blank line. They stay in buf for the
                        // body or the next request, which is why buf outlives one round. When the
                        // peer closes, this throws and ends only this connection's coroutine;
                        // detached drops the exception.
                        co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::use_awaitable);
                        std::istream in(&buf);
                        HTTPRequest req;
                        std::string line;
                        std::getline(in, line);
                        std::size_t sp = line.find(' ');
                        req.method = line.substr(0, sp);
                        req.target = line.substr(sp + 1, line.rfind(' ') - sp - 1);
                        while (std::getline(in, line) && line != "\r") {
                            std::size_t colon = line.find(':');
                            if (colon == std::string::npos) continue;
                            req.headers[lower(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
                        }
                        std::size_t len = 0;
                        if (auto it = req.headers.find("content-length"); it != req.headers.end())
                            len = std::stoul(it->second);
                        // Only the missing part is read: with a length of 10 and 4 bytes in buf, 6
                        // more.
                        if (buf.size() < len)
                            co_await asio::async_read(s, buf, asio::transfer_exactly(len - buf.size()),
                                                      asio::use_awaitable);
                        req.body.resize(len);
                        in.read(req.body.data(), static_cast<std::streamsize>(len));
                        {
                            // Logged before the handler runs, and the lock is released by then, so
                            // a handler may call Requests().
                            std::lock_guard lock(mu_);
                            requests_.push_back(req);
                        }
                        HTTPResponse resp = handler_(req);
                        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " Status\r\n";
                        for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
                        // The length tells the client where the body ends, as the connection stays
                        // open.
                        out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n";
                        out += resp.body;
                        co_await asio::async_write(s, asio::buffer(out), asio::use_awaitable);
                    }
                };
                asio::co_spawn(io_, serve(std::move(s)), asio::detached);
            }
        },
        asio::detached);
}

}  // namespace wardlet::testing
