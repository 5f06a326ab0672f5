#pragma once

// The answers of GET "/healthz" and GET "/readyz", built from what the handler
// gathers, so they are tested without a server.

#include <functional>
#include <optional>
#include <string>

#include "base/timefmt.hpp"

namespace wardlet::api {

struct JsonAnswer {
    int status = 200;
    std::string body;  // JSON and a newline, sent as "application/json"
};

// What readiness reports of a replica's syncer.
struct ReplicaSync {
    std::string primaryURL;
    std::string revision;                     // last applied; empty before the first sync
    std::optional<base::TimePoint> lastSync;  // last success; none before the first
    std::string lastError;                    // empty when the last attempt succeeded
};

struct Readiness {
    bool ready = true;  // the start-up's readiness flag; true when the server has none
    // Whether the store answers a trivial query; empty without a store. Asked
    // only while ready, so a closing store is not touched.
    std::function<bool()> storeAnswers;
    bool logWriting = true;  // false while the query-log writer's writes fail
    std::optional<ReplicaSync> replica;  // present when the daemon runs a replica syncer
};

// Status 200, {"ok": true, "role", "version"}: the process is alive.
JsonAnswer HealthAnswer(bool replica);

// 503 {"ok": false, "reason", "role"} while not ready, while the store does
// not answer or while the query log is not written, else 200 {"ok": true,
// "role", "version"} with a replica's sync state.
JsonAnswer ReadyAnswer(const Readiness& readiness);

}  // namespace wardlet::api
