#pragma once

// A fake of the four AI providers' chat APIs on 127.0.0.1 (an ephemeral
// port), over the daemon's own HTTP/1.1 server. The wire format of an answer
// follows the path asked ("/api/chat", "/v1beta/interactions",
// "/v1/chat/completions", "/v1/messages", after any path prefix); any other
// path gets 404. Every request gets the current script; set it before the
// requests it is for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_server.hpp"

namespace wardlet::testing {

struct AIRequest {
    std::string path;
    net::Headers headers;
    std::string body;
};

class FakeAIProvider {
public:
    FakeAIProvider();
    ~FakeAIProvider();
    FakeAIProvider(const FakeAIProvider&) = delete;
    FakeAIProvider& operator=(const FakeAIProvider&) = delete;

    // "http://127.0.0.1:<port>"
    std::string URL() const;

    // A successful answer carrying text as the model's reply.
    void ReplyText(std::string text);
    // A 200 answer whose error member carries message, as each provider reports errors.
    void ProviderError(std::string message);
    // status with body as given (any wire format).
    void Raw(int status, std::string body);
    // A successful answer whose reply text is `bytes` letters, so the body is larger still.
    void Oversize(std::size_t bytes);
    // No answer at all until the fake is destroyed.
    void Stall();
    // Waits until at least `held` requests are stalled and the callers of at
    // least `gone` of them have hung up; false when `limit` passes first.
    bool WaitStalled(std::size_t held, std::size_t gone, std::chrono::milliseconds limit);

    std::vector<AIRequest> Requests() const;

private:
    struct Script {
        enum class Kind { kText, kProviderError, kRaw, kStall } kind = Kind::kText;
        int status = 200;
        std::string text;
    };
    void handle(net::Request req, net::Responder res);
    void set(Script s);

    mutable std::mutex mu_;
    Script script_;
    std::vector<AIRequest> requests_;
    std::vector<net::Responder> held_;  // stalled requests, dropped after the server stops
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> watches_;  // of held_'s callers
    std::mutex goneMu_;  // after mu_; a watch may fire while mu_ is held
    std::condition_variable changed_;
    std::size_t stalled_ = 0;  // under goneMu_, as gone_
    std::size_t gone_ = 0;
    std::unique_ptr<net::HttpServer> server_;
};

}  // namespace wardlet::testing
