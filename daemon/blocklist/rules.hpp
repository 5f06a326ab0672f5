#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "blocklist/string_map.hpp"

namespace wardlet::blocklist {

// What the blocking decision asks of the database of list domains. Both give
// false for an empty name list and treat a failed lookup as false.
class GravityLookup {
public:
    virtual ~GravityLookup() = default;
    // True when one of the names is a domain of any loaded list.
    virtual bool Has(std::span<const std::string_view> names) const = 0;
    // True when one of the names is a domain of one of the given lists; an
    // empty id list gives false.
    virtual bool HasIn(std::span<const std::string_view> names,
                       std::span<const std::int64_t> listIDs) const = 0;
};

using Pattern = std::shared_ptr<const RE2>;

// One compiled rule set. The global set and each client's own set share the
// shape; a client's set uses only Block, Allow, BlockRe, AllowRe and
// ExtraListIDs. Never changed once installed.
struct Rules {
    StringSet Block;                         // exact deny names
    StringSet Allow;                         // exact allow names
    std::vector<Pattern> BlockRe;            // deny wildcards and expressions, in rule order
    std::vector<Pattern> AllowRe;            // allow wildcards and expressions, in rule order
    std::int64_t GravitySize = 0;            // list domains loaded (global set only)
    std::vector<std::int64_t> GlobalListIDs;  // loaded, enabled lists for every client
    bool HasScopedLists = false;             // some loaded list applies to chosen clients only
    std::vector<std::int64_t> ExtraListIDs;  // a client's category lists beyond the global ones
    StringMap<std::shared_ptr<const Rules>> Clients;  // client id to its own rules
};

}  // namespace wardlet::blocklist
