#pragma once

#include <chrono>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::model {

// One recorded DNS query, copied by value on every hop.
struct Query {
    std::chrono::system_clock::time_point Time;
    std::string Domain;  // lower case, no trailing dot
    std::string QType;   // mnemonic; empty for a type without one
    std::string Client;  // NormIP form, or the raw remote address
    bool Blocked = false;
    bool Cached = false;
    double Millis = 0;     // receipt to answer, microsecond resolution
    std::string Upstream;  // resolver label; empty unless resolved upstream or captive

    friend bool operator==(const Query&, const Query&) = default;
};

// "time" (RFC 3339, local zone), "domain", "qtype", "client", "blocked",
// "cached", "ms", and "upstream" only when set, in that order.
base::OrderedJson toJson(const Query& q);
// The text of base::dumpJson(toJson(q)), written at the end of out without a
// document in between: the live feed and the log's pages send it a record at
// a time, tens of thousands a second.
void appendJson(std::string& out, const Query& q);
Result<Query> queryFromJson(const base::Json& j);

}  // namespace wardlet::model
