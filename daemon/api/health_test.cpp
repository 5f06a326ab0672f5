/*
 * Checks the health and readiness answers as exact text, without a server. Liveness is checked for
 * both roles; readiness runs through a table whose rows each become a Readiness, with a fake store
 * that counts how often it is asked. The rows cover each failure, failures that coincide, and what
 * a replica adds to a successful answer.
 */
#include "api/health.hpp"

#include <gtest/gtest.h>

namespace wardlet::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Health, AliveWithItsRole) {
    JsonAnswer primary = HealthAnswer(false);
    EXPECT_EQ(primary.status, 200);
    // The whole text is compared, so a changed key order, version or final newline fails here.
    EXPECT_EQ(primary.body, "{\"ok\":true,\"role\":\"primary\",\"version\":\"1.0.3\"}\n");
    EXPECT_EQ(HealthAnswer(true).body,
              "{\"ok\":true,\"role\":\"replica\",\"version\":\"1.0.3\"}\n");
}

// The members left out keep their defaults: the body then shows sync_revision as "" and has
// neither last_sync nor sync_error.
ReplicaSync neverSynced() { return {.primaryURL = "http://primary.local:8553"}; }

// The 750 ms test the rounding: last_sync is floored to the second, so the table expects 22:13:20Z
// and not 22:13:21Z.
ReplicaSync syncedWithError() {
    return {.primaryURL = "http://primary.local:8553",
            .revision = "0123456789abcdef0123456789abcdef",
            .lastSync = base::TimePoint(seconds(1'700'000'000) + milliseconds(750)),
            .lastError = "sync: primary answered 500"};
}

// logWriting stands last and has a default, so only the rows about a failing query log need to
// give it.
struct ReadyCase {
    const char* name;
    bool ready;
    std::optional<bool> store;  // what a ping of the store says; none without a store
    std::optional<ReplicaSync> replica;
    int status;
    const char* body;
    bool logWriting = true;
};

TEST(Ready, AnswerTable) {
    // Rows with two failures at once pin the order of the checks: the ready flag, then the store,
    // then the query log. The bodies are written without the final newline, which the comparison
    // adds.
    const ReadyCase cases[] = {
        {"not ready", false, true, std::nullopt, 503,
         R"({"ok":false,"reason":"not ready","role":"primary"})"},
        {"not ready replica", false, true, neverSynced(), 503,
         R"({"ok":false,"reason":"not ready","role":"replica"})"},
        {"not ready wins over the store", false, false, std::nullopt, 503,
         R"({"ok":false,"reason":"not ready","role":"primary"})"},
        {"store unavailable", true, false, std::nullopt, 503,
         R"({"ok":false,"reason":"store unavailable","role":"primary"})"},
        {"store unavailable replica", true, false, neverSynced(), 503,
         R"({"ok":false,"reason":"store unavailable","role":"replica"})"},
        {"query log not writing", true, true, std::nullopt, 503,
         R"({"ok":false,"reason":"query log not writing","role":"primary"})", false},
        {"query log not writing on a replica", true, true, neverSynced(), 503,
         R"({"ok":false,"reason":"query log not writing","role":"replica"})", false},
        {"store unavailable wins over the query log", true, false, std::nullopt, 503,
         R"({"ok":false,"reason":"store unavailable","role":"primary"})", false},
        {"not ready wins over the query log", false, true, std::nullopt, 503,
         R"({"ok":false,"reason":"not ready","role":"primary"})", false},
        {"ready", true, true, std::nullopt, 200,
         R"({"ok":true,"role":"primary","version":"1.0.3"})"},
        {"ready without a store", true, std::nullopt, std::nullopt, 200,
         R"({"ok":true,"role":"primary","version":"1.0.3"})"},
        {"replica never synced", true, true, neverSynced(), 200,
         R"({"ok":true,"role":"replica","sync_primary":"http://primary.local:8553","sync_revision":"",)"
         R"("version":"1.0.3"})"},
        {"replica synced, last try failed", true, true, syncedWithError(), 200,
         R"({"last_sync":"2023-11-14T22:13:20Z","ok":true,"role":"replica",)"
         R"("sync_error":"sync: primary answered 500","sync_primary":"http://primary.local:8553",)"
         R"("sync_revision":"0123456789abcdef0123456789abcdef","version":"1.0.3"})"},
    };
    for (const ReadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        int pings = 0;
        // storeAnswers stays empty here and is set only for rows with a store, so a row with
        // std::nullopt tests a daemon that has none.
        Readiness r{.ready = c.ready, .logWriting = c.logWriting, .replica = c.replica};
        if (c.store) {
            r.storeAnswers = [&pings, answers = *c.store] {
                ++pings;
                return answers;
            };
        }
        // The store is asked before the query log is looked at, so a row that fails on the log
        // still counts one ping.
        JsonAnswer answer = ReadyAnswer(r);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, std::string(c.body) + "\n");
        // A daemon that is not ready does not touch its store.
        EXPECT_EQ(pings, c.ready && c.store ? 1 : 0);
    }
}

}  // namespace
}  // namespace wardlet::api
