#pragma once

// Records of the query reports and the query-log page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "model/query.hpp"
#include "store/clients.hpp"  // ClientStat

namespace wardlet::store {

// Totals of the log since a point in time.
struct Summary {
    std::int64_t Total = 0;
    std::int64_t Blocked = 0;
    std::int64_t Cached = 0;
    std::int64_t UniqueDomains = 0;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// One entry of a top list.
struct DomainCount {
    std::string Domain;
    std::int64_t Count = 0;
    friend bool operator==(const DomainCount&, const DomainCount&) = default;
};

// One timeline bucket; T is its start in Unix milliseconds.
struct Bucket {
    std::int64_t T = 0;
    std::int64_t Total = 0;
    std::int64_t Blocked = 0;
    friend bool operator==(const Bucket&, const Bucket&) = default;
};

// One page of the log, newest first, with the (possibly capped) total.
struct QueryPage {
    std::vector<model::Query> Rows;
    std::int64_t Total = 0;
    bool Capped = false;  // Total is a lower bound
};

base::OrderedJson toJson(const Summary& s);
base::OrderedJson toJson(const DomainCount& d);
base::OrderedJson toJson(const Bucket& b);

// The text with "\", "%" and "_" escaped by a backslash, so that it matches
// itself literally in LIKE ... ESCAPE '\'.
std::string escapeLike(std::string_view s);

}  // namespace wardlet::store
