#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "dns/wire_types.hpp"

namespace wardlet::dns {

// The one HTTP client of DNS-over-HTTPS upstream asks, shared by every caller:
// libcurl's multi interface on a thread of its own, so HTTP/2 streams and
// keep-alive connections are reused across queries and no DNS thread ever blocks.
// Settings: HTTP/2 on TLS, HTTP/1.1 otherwise; at most 256 cached connections and
// 64 per host, an idle connection closed after 90 s; 5 s to connect, TCP
// keep-alive every 30 s, 2 s for each whole request; no proxy whatever the
// environment says; the platform's certificate checks; host names dialled at the
// addresses the caller pins.
class DoHClient {
public:
    DoHClient();
    ~DoHClient();
    DoHClient(const DoHClient&) = delete;
    DoHClient& operator=(const DoHClient&) = delete;

    struct Response {
        long status = 0;
        wire::Bytes body;
        bool tooLarge = false;  // the body reached 65,536 bytes; reading stopped
    };
    using Done = std::function<void(Result<Response>)>;

    // POSTs body as "application/dns-message"; done runs once on the client's
    // thread. pin: "host:port:addr,..." to dial instead of resolving the host
    // (empty: the platform resolves it).
    void Post(const std::string& url, wire::Bytes body, std::string pin, Done done);

    // Post as a coroutine; resumes on the caller's executor.
    boost::asio::awaitable<Result<Response>> Post(const std::string& url, wire::Bytes body, std::string pin = {});

    static constexpr std::size_t kMaxBody = 65536;

private:
    struct Request;
    void loop();

    void* multi_;  // CURLM*
    std::mutex mu_;
    std::deque<std::unique_ptr<Request>> queued_;
    bool stopping_ = false;
    std::thread thread_;
};

// The process-wide client, made by the first caller (once, even when several call at once).
DoHClient& getDoHClient();

}  // namespace wardlet::dns
