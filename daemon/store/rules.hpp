#pragma once

// The record of the allow and deny rules store (the operations are members
// of Store, in rules.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace wardlet::store {

// One rule: a rule text with its kind and scope.
struct Rule {
    std::int64_t ID = 0;
    std::string Domain;                // the rule text as stored
    std::string Kind;                  // "allow" or "deny"
    bool Global = false;               // applies to every client
    std::vector<std::string> Clients;  // linked client ids, ascending

    friend bool operator==(const Rule&, const Rule&) = default;
};

// "id", "domain", "kind", "global", "clients" ([] when none).
base::OrderedJson toJson(const Rule& r);
base::OrderedJson toJson(const std::vector<Rule>& rules);

}  // namespace wardlet::store
