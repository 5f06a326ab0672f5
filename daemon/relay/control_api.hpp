#pragma once

// The relay's control API for the companion app: status, target, enable and
// disable, behind a bearer token and only for requests addressed to a
// loopback host (so a web page cannot reach it through DNS rebinding).

#include <string>
#include <string_view>

#include "net/http_server.hpp"
#include "relay/relay.hpp"

namespace wardlet::relay {

net::HttpServer::Handler ControlHandler(Relay& relay, std::string token);

// Whether a Host header names this machine's loopback ("localhost",
// "127.0.0.1", "::1", with or without a port).
bool loopbackHost(std::string_view host);

}  // namespace wardlet::relay
