#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "net/http_server.hpp"

namespace wardlet::net::test {

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once; reaching it
// is a failure, never part of the timing under test.
inline constexpr auto kGuard = 10s;

// A config for 127.0.0.1 on a free port, time-outs long enough never to fire
// unless a test shortens one.
inline HttpServer::Config testConfig(HttpServer::Handler handler) {
    HttpServer::Config c;
    c.address = "127.0.0.1:0";
    c.handler = std::move(handler);
    c.workers = 2;
    c.headerTimeout = 30s;
    c.bodyTimeout = 30s;
    c.idleTimeout = 30s;
    return c;
}

inline std::unique_ptr<HttpServer> startServer(HttpServer::Config c) {
    auto s = std::make_unique<HttpServer>(std::move(c));
    auto st = s->Start();
    EXPECT_TRUE(st) << st.error().message();
    return s;
}

// Answers every request with its own text.
inline HttpServer::Handler answering(std::string body) {
    return [body](Request, Responder w) { w.Respond(Response{.status = 200, .body = body}); };
}

inline std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

// Waits for a value the server hands over from another thread.
template <class T>
T await(std::future<T>& f) {
    if (f.wait_for(kGuard) != std::future_status::ready) {
        ADD_FAILURE() << "timed out waiting";
        return T{};
    }
    return f.get();
}

}  // namespace wardlet::net::test
