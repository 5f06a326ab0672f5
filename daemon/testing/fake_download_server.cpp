/*
 * Serves scripted HTTP answers from one thread that takes connections one after another. For each
 * it reads the request head, logs it, looks the path up in the routes and writes the answer. The
 * constructor binds and learns the port before it starts the thread, so url() works as soon as the
 * object exists. mu_ guards routes and log, so a test may change or read them while the thread
 * serves.
 */
#include "testing/fake_download_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace wardlet::testing {
namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

FakeDownloadServer::FakeDownloadServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) throw std::runtime_error("test server: socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so the kernel picks a free one. A throwing constructor skips
    // the destructor, so the socket is closed by hand on failure.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("test server: bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeDownloadServer::~FakeDownloadServer() {
    // An idle loop sees the flag within its 20 ms poll; an answer under way is finished first. The
    // listening socket is closed only after the join, when the thread no longer polls it.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

void FakeDownloadServer::route(const std::string& path, FakeDownloadResponse response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
}

std::string FakeDownloadServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FakeDownloadRequest> FakeDownloadServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<FakeDownloadRequest> FakeDownloadServer::requestsFor(const std::string& path) const {
    std::vector<FakeDownloadRequest> out;
    // requests() returns a copy and does its own locking, so mu_ must not be held here.
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void FakeDownloadServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

void FakeDownloadServer::answer(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // A caller that sends nothing for 2 seconds, or closes before the blank line, gets no
        // answer and is not logged.
        if (::poll(&p, 1, 2000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }

    FakeDownloadRequest req;
    std::string_view rest(head);
    std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    // In "GET /ads.txt HTTP/1.1" the spaces are at 3 and 12, so the path is the 8 characters from
    // 4.
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = std::string(line.substr(0, sp1));
    req.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    rest.remove_prefix(eol + 2);
    // A line end at position 0 is the blank line that closes the headers.
    while ((eol = rest.find("\r\n")) != 0 && eol != std::string_view::npos) {
        line = rest.substr(0, eol);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            req.headers[lower(std::string(line.substr(0, colon)))] = std::string(value);
        }
        rest.remove_prefix(eol + 2);
    }

    FakeDownloadResponse resp;
    {
        // The route is copied under the lock, so a slow download does not block route(), and a
        // replaced route does not alter an answer being sent.
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
            resp.status = 404;
            resp.body = "not found\n";
        } else {
            resp = it->second;
        }
    }
    if (!resp.etag.empty()) {
        resp.headers.emplace_back("ETag", resp.etag);
        auto inm = req.headers.find("if-none-match");
        // The comparison is exact, quotes included. Clearing fillBytes as well as body keeps the
        // fill from being counted or sent.
        if (inm != req.headers.end() && inm->second == resp.etag) {
            resp.status = 304;
            resp.body.clear();
            resp.fillBytes = 0;
        }
    }
    std::size_t length = resp.fillBytes > 0 ? resp.fillBytes : resp.body.size();
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
    if (resp.status != 304) out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += "Connection: close\r\n";
    for (auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    if (!writeAll(fd, out) || resp.status == 304) return;
    if (resp.fillBytes == 0) {
        writeAll(fd, resp.body);
        return;
    }
    std::string chunk;
    while (chunk.size() < 64 * 1024) {
        if (!resp.fillPattern.empty()) {
            chunk += resp.fillPattern;
            continue;
        }
        // Each name carries the chunk's size so far: h0, then h15 after a 15-byte line, then h31.
        // Names are therefore unique within a chunk and repeat in the next one.
        chunk += "h" + std::to_string(chunk.size()) + ".example.net\n";
    }
    for (std::size_t sent = 0; sent < resp.fillBytes;) {
        // The last piece is cut to fit: with a chunk of 65536 bytes, a fill of 100000 goes out as
        // 65536 and 34464.
        std::size_t n = std::min(chunk.size(), resp.fillBytes - sent);
        if (!writeAll(fd, std::string_view(chunk).substr(0, n))) return;
        sent += n;
    }
}

}  // namespace wardlet::testing
