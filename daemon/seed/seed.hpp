#pragma once

// Fills a data directory with a month of plausible history, the same for the
// same seed and end time: the dashboard's browser suites and its benchmark
// open pages on data they can predict.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/store.hpp"

namespace wardlet::seed {

struct Config {
    std::uint64_t Seed = 1;
    // The history ends here (Unix milliseconds); the store's clock reads it too.
    std::int64_t NowMs = 0;
    int Days = 30;
    int QueriesPerHour = 30;
    // Where the list server answers: "/ads.txt" and "/trackers.txt" are
    // lists, "/missing.txt" is not. Empty leaves the lists alone.
    std::string ListBase;
    // An AI provider speaking the OpenAI wire format. Empty leaves AI off.
    std::string AIBaseURL;
};

// What was written, and the ids and token a test signs in with.
struct Seeded {
    std::int64_t Queries = 0;
    std::int64_t Clients = 0;
    std::int64_t Rules = 0;
    std::int64_t Lists = 0;
    std::int64_t Threats = 0;
    std::string ClientID;     // an enrolled client
    std::string ClientToken;  // its token (random: tokens are never predictable)
    std::string RevokedClientID;
};

// "queries", "clients", "rules", "lists", "threats", "client_id",
// "client_token", "revoked_client_id".
base::OrderedJson toJson(const Seeded& s);

// Writes the history into an empty store. The store's clock should read
// cfg.NowMs, so that "last seen" stamps come out the same on every run.
Result<Seeded> Seed(store::Store& st, const Config& cfg);

}  // namespace wardlet::seed
