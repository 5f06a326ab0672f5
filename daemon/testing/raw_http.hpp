#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wardlet::testing {

struct RawHttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; a repeated name keeps its last value
    std::string body;                            // chunked bodies joined
};

// One client connection to 127.0.0.1 for tests of HTTP servers: it sends
// exactly the bytes a test gives and parses what comes back. Every read gives
// up after the guard time, so a hung server fails the test instead of hanging it.
class RawHttpConn {
public:
    // `from`: the loopback source address to connect from ("127.0.0.2"); empty: the system's choice.
    explicit RawHttpConn(std::uint16_t port, std::chrono::milliseconds guard = std::chrono::seconds(10),
                         const std::string& from = "");
    ~RawHttpConn();
    RawHttpConn(const RawHttpConn&) = delete;
    RawHttpConn& operator=(const RawHttpConn&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);

    // One whole response framed by Content-Length, chunks or the close (no
    // body after HEAD, 1xx, 204 and 304); empty when the connection ended first.
    std::optional<RawHttpResponse> read(bool toHead = false);
    // The status line and headers only, for a streamed body read by readChunk.
    std::optional<RawHttpResponse> readHead();
    // The next chunk of a chunked body: "" for the last chunk, empty when the
    // connection ended first.
    std::optional<std::string> readChunk();
    // True when the server closes (end of stream or reset) without sending
    // anything more.
    bool readsClose();
    void close();

private:
    bool fill();  // false at the end of the stream, an error or the guard
    std::optional<std::string> line();
    std::optional<std::string> take(std::size_t n);

    int fd_ = -1;
    std::string in_;
};

}  // namespace wardlet::testing
