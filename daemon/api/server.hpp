#pragma once

// The daemon's HTTP API as start-up serves it: health and readiness for
// supervisors, the dashboard's files, and "/api/" (whose routes arrive with
// the control API; until then every one answers 404).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_tree.hpp"
#include "net/http_server.hpp"

namespace wardlet::api {

struct ServerConfig {
    const base::FileTree& UI;           // the dashboard's files
    std::function<bool()> Ready;        // the start-up's readiness flag
    std::function<bool()> StoreAnswers; // a trivial query of the main database
    bool Replica = false;               // the daemon runs a replica syncer
};

class Server {
public:
    explicit Server(ServerConfig config) : config_(std::move(config)) {}

    // Answers one request; runs on the HTTP server's workers.
    void Serve(const net::Request& request, net::Responder& responder) const;
    // Serve as the HTTP server's handler; the Server must outlive it.
    net::HttpServer::Handler Handler() const;

private:
    ServerConfig config_;
};

// The request path with its percent-escapes decoded once; none when an escape
// is malformed or decodes to "/" or a NUL, which would let one path be read
// two ways.
std::optional<std::string> DecodePath(std::string_view raw);

}  // namespace wardlet::api
