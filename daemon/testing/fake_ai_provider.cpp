/*
 * Answers chat requests on a loopback HTTP server with the script set last, shaped for the
 * provider whose path was asked. The setters replace one shared script under mu_; handle() logs
 * each request, copies the script and either builds a body from it or, for a stall, keeps the
 * responder and counts callers that hang up. Tests then read Requests() or block in WaitStalled(),
 * whose counters have a lock of their own.
 */
#include "testing/fake_ai_provider.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace wardlet::testing {
namespace {

using Json = nlohmann::ordered_json;

enum class Wire { kOllama, kGemini, kOpenAI, kAnthropic };

struct Route {
    std::string_view suffix;
    Wire wire;
};

// Matched against the end of the path, so "/proxy/v1/messages" is still kAnthropic. No suffix here
// is the end of another, so at most one entry fits.
constexpr std::array<Route, 4> kRoutes{{
    {"/api/chat", Wire::kOllama},
    {"/v1beta/interactions", Wire::kGemini},
    {"/v1/chat/completions", Wire::kOpenAI},
    {"/v1/messages", Wire::kAnthropic},
}};

std::string success(Wire w, const std::string& text) {
    switch (w) {
        case Wire::kOllama:
            return Json{{"model", "m"}, {"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}}.dump();
        case Wire::kGemini:
            // Json::array keeps the one-element list an array; the braces inside it, pairs that
            // start with a string, become an object.
            return Json{{"id", "i1"}, {"status", "completed"}, {"outputs", Json::array({{{"type", "text"}, {"text", text}}})}}
                .dump();
        case Wire::kOpenAI:
            return Json{{"id", "c1"},
                        {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}})}}
                .dump();
        case Wire::kAnthropic:
            return Json{{"id", "m1"}, {"type", "message"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}
                .dump();
    }
    return {};
}

std::string providerError(Wire w, const std::string& message) {
    switch (w) {
        case Wire::kOllama:
            return Json{{"error", message}}.dump();
        case Wire::kGemini:
            // This 400 is only in the body: handle() sets no HTTP status for a provider error.
            return Json{{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}}.dump();
        case Wire::kOpenAI:
            return Json{{"error", {{"message", message}, {"type", "invalid_request_error"}}}}.dump();
        case Wire::kAnthropic:
            return Json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}.dump();
    }
    return {};
}

}  // namespace

FakeAIProvider::FakeAIProvider() {
    net::HttpServer::Config cfg;
    cfg.address = "127.0.0.1:0";
    // The handler captures this, so the server has to stop before the members it uses go away.
    cfg.handler = [this](net::Request req, net::Responder res) { handle(std::move(req), std::move(res)); };
    cfg.maxBodyBytes = 1 << 20;
    server_ = std::make_unique<net::HttpServer>(std::move(cfg));
    auto st = server_->Start();
    EXPECT_TRUE(st.has_value()) << st.error().message();
}

FakeAIProvider::~FakeAIProvider() {
    // The server stops first so that no new request fills the lists. Each watch is then removed
    // before the responder it observes; a watch running meanwhile needs only goneMu_, so holding
    // mu_ here does not block it.
    server_->Shutdown(std::chrono::milliseconds(0));
    std::lock_guard lock(mu_);
    watches_.clear();
    held_.clear();
}

std::string FakeAIProvider::URL() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

void FakeAIProvider::set(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
}

void FakeAIProvider::ReplyText(std::string text) { set({Script::Kind::kText, 200, std::move(text)}); }
void FakeAIProvider::ProviderError(std::string message) {
    set({Script::Kind::kProviderError, 200, std::move(message)});
}
void FakeAIProvider::Raw(int status, std::string body) { set({Script::Kind::kRaw, status, std::move(body)}); }
void FakeAIProvider::Oversize(std::size_t bytes) { set({Script::Kind::kText, 200, std::string(bytes, 'x')}); }
void FakeAIProvider::Stall() { set({Script::Kind::kStall, 0, {}}); }

bool FakeAIProvider::WaitStalled(std::size_t held, std::size_t gone, std::chrono::milliseconds limit) {
    std::unique_lock g(goneMu_);
    // Both counters only grow over the fake's life, so a count reached earlier satisfies a later
    // call at once.
    return changed_.wait_for(g, limit, [&] { return stalled_ >= held && gone_ >= gone; });
}

std::vector<AIRequest> FakeAIProvider::Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void FakeAIProvider::handle(net::Request req, net::Responder res) {
    std::unique_lock lock(mu_);
    requests_.push_back({req.path, req.headers, req.body});
    const Script s = script_;
    if (s.kind == Script::Kind::kStall) {
        // If the caller has already hung up, the callback runs right here inside the constructor,
        // with mu_ held. It therefore takes goneMu_ and must not touch mu_.
        watches_.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(res.PeerGone(), [this] {
            std::lock_guard g(goneMu_);
            ++gone_;
            changed_.notify_all();
        }));
        held_.push_back(std::move(res));
        std::lock_guard g(goneMu_);
        ++stalled_;
        changed_.notify_all();
        return;
    }
    lock.unlock();

    const Route* route = nullptr;
    for (const auto& r : kRoutes)
        if (std::string_view(req.path).ends_with(r.suffix)) route = &r;
    net::Response out;
    out.headers.Set("Content-Type", "application/json");
    // Tested before the route, so a raw answer goes out on unknown paths too.
    if (s.kind == Script::Kind::kRaw) {
        out.status = s.status;
        out.body = s.text;
    } else if (route == nullptr) {
        out.status = 404;
        out.body = R"({"error":"not found"})";
    } else {
        out.body = s.kind == Script::Kind::kText ? success(route->wire, s.text) : providerError(route->wire, s.text);
    }
    res.Respond(std::move(out));
}

}  // namespace wardlet::testing
