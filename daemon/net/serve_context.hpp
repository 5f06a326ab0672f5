#pragma once

// What a protocol session (HTTP/1.1, HTTP/2) needs of its server;
// internal to net/.

#include <functional>

#include "net/connection_set.hpp"
#include "net/http_server.hpp"

namespace wardlet::net {

struct ServeContext {
    const HttpServer::Config& config;
    ConnectionSet& connections;
    // Runs the handler for one request on a worker thread.
    std::function<void(Request, Responder)> dispatch;

    BodyLimit bodyLimitFor(const Request& head) const {
        return config.bodyLimit ? config.bodyLimit(head) : BodyLimit{config.maxBodyBytes, std::nullopt};
    }
};

}  // namespace wardlet::net
