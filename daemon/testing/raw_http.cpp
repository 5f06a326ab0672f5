/*
 * Speaks HTTP/1.1 as a client over one blocking socket. Received bytes collect in in_: fill()
 * appends to it, line() and take() consume from its front, and what arrives beyond one response
 * stays there for the next read. read() builds on readHead() and readChunk(); a caller that uses
 * those two directly must take the head and then the chunks in wire order. A failed connect or
 * close() leaves fd_ at -1, which send(), fill() and readsClose() check before they touch the
 * socket.
 */
#include "testing/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace wardlet::testing {

RawHttpConn::RawHttpConn(std::uint16_t port, std::chrono::milliseconds guard, const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval tv{};
    // Split into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    // The kernel reads a zero time-out as no limit.
    tv.tv_sec = static_cast<time_t>(guard.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(guard.count() % 1000 * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Small pieces go out at once instead of waiting for earlier ones to be acknowledged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The source must be bound before connect; its port stays 0, so the kernel picks a free one.
    if (!from.empty()) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &src.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            close();
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawHttpConn::~RawHttpConn() { close(); }

void RawHttpConn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawHttpConn::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // The kernel may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

bool RawHttpConn::fill() {
    if (fd_ < 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> RawHttpConn::line() {
    std::size_t end;
    // Searching the whole buffer again finds a CRLF whose two bytes came in separate receives.
    while ((end = in_.find("\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    std::string out = in_.substr(0, end);
    in_.erase(0, end + 2);
    return out;
}

std::optional<std::string> RawHttpConn::take(std::size_t n) {
    while (in_.size() < n)
        if (!fill()) return std::nullopt;
    std::string out = in_.substr(0, n);
    in_.erase(0, n);
    return out;
}

std::optional<RawHttpResponse> RawHttpConn::readHead() {
    auto status = line();
    // "HTTP/1.1 200" is 12 characters long, with the code at offset 9.
    if (!status || status->size() < 12 || status->compare(0, 5, "HTTP/") != 0) return std::nullopt;
    RawHttpResponse r;
    r.status = std::stoi(status->substr(9, 3));
    for (;;) {
        auto l = line();
        if (!l) return std::nullopt;
        if (l->empty()) break;
        auto colon = l->find(':');
        if (colon == std::string::npos) return std::nullopt;
        std::string name = l->substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::size_t v = l->find_first_not_of(' ', colon + 1);
        r.headers[name] = v == std::string::npos ? std::string() : l->substr(v);
    }
    return r;
}

std::optional<std::string> RawHttpConn::readChunk() {
    auto size = line();
    if (!size) return std::nullopt;
    // The size is hexadecimal, so "1a" means 26 bytes; parsing stops at the first other character,
    // such as the ";" before an extension.
    std::size_t n = std::stoul(*size, nullptr, 16);
    auto data = take(n);
    if (!data) return std::nullopt;
    // The CRLF after the data is not counted in the size. For the last chunk, of size 0, this
    // takes the blank line that ends the body.
    auto crlf = line();
    if (!crlf || !crlf->empty()) return std::nullopt;
    return data;
}

std::optional<RawHttpResponse> RawHttpConn::read(bool toHead) {
    for (;;) {
        auto r = readHead();
        if (!r) return std::nullopt;
        if (r->status >= 100 && r->status < 200) continue;  // an interim answer
        if (toHead || r->status == 204 || r->status == 304) return r;
        if (r->headers["transfer-encoding"] == "chunked") {
            for (;;) {
                auto chunk = readChunk();
                if (!chunk) return std::nullopt;
                if (chunk->empty()) return r;
                r->body += *chunk;
            }
        }
        if (auto it = r->headers.find("content-length"); it != r->headers.end()) {
            auto body = take(std::stoul(it->second));
            if (!body) return std::nullopt;
            r->body = *body;
            return r;
        }
        while (fill()) {
        }
        // With no length given, the body is all that came until the stream ended.
        r->body = std::move(in_);
        in_.clear();
        return r;
    }
}

bool RawHttpConn::readsClose() {
    // Bytes still buffered mean the server sent more than the test has read.
    if (fd_ < 0 || !in_.empty()) return false;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace wardlet::testing
