/*
 * Turns the state a handler gathered into a status and a JSON line, for liveness and for
 * readiness. The readiness checks run in a fixed order and the first failure gives the 503 its
 * reason. A replica's failing sync does not make it unready: the error is only reported in the 200
 * answer.
 */
#include "api/health.hpp"

#include "base/json.hpp"
#include "base/version.hpp"

namespace wardlet::api {
namespace {

// base::Json keeps its keys in byte order, as every built answer lists them.
JsonAnswer answer(int status, const base::Json& body) {
    return {status, base::dumpJson(body) + "\n"};
}

const char* role(bool replica) { return replica ? "replica" : "primary"; }

JsonAnswer notReady(bool replica, const char* reason) {
    return answer(503, {{"ok", false}, {"role", role(replica)}, {"reason", reason}});
}

}  // namespace

JsonAnswer HealthAnswer(bool replica) {
    return answer(200, {{"ok", true}, {"version", base::kVersion}, {"role", role(replica)}});
}

JsonAnswer ReadyAnswer(const Readiness& r) {
    bool replica = r.replica.has_value();
    if (!r.ready) return notReady(replica, "not ready");
    // An empty function means there is no store; calling it would throw, so it is tested first.
    if (r.storeAnswers && !r.storeAnswers()) return notReady(replica, "store unavailable");
    if (!r.logWriting) return notReady(replica, "query log not writing");
    base::Json body = {{"ok", true}, {"version", base::kVersion}, {"role", role(replica)}};
    if (replica) {
        const ReplicaSync& s = *r.replica;
        body["sync_primary"] = s.primaryURL;
        body["sync_revision"] = s.revision;
        // A replica that never synced has an empty sync_revision and no last_sync.
        if (s.lastSync) {
            body["last_sync"] =
                base::formatRFC3339(std::chrono::floor<std::chrono::seconds>(*s.lastSync), 0);
        }
        if (!s.lastError.empty()) body["sync_error"] = s.lastError;
    }
    return answer(200, body);
}

}  // namespace wardlet::api
