#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "blocklist/domain_set.hpp"
#include "store/lists.hpp"
#include "store/rules.hpp"

namespace wardlet::blocklist {

// The records the list manager reads from the main database.

// Sources, category states and rules are the store's own records.
using store::CategoryState;
using store::CategoryStateMap;
using store::List;

// An allow or deny rule, as the store keeps it.
using store::Rule;

// What the list manager needs of the main database: list sources and their
// refresh results, category states, rules and the client address table.
class PolicyStore {
public:
    virtual ~PolicyStore() = default;
    // Every source, ordered by id.
    virtual Result<std::vector<List>> Lists() = 0;
    // Records a refresh result; the update time becomes now.
    virtual Status UpdateListResultWithMeta(std::int64_t id, std::int64_t count,
                                            const std::string& etag,
                                            const std::string& lastModified,
                                            const std::string& error) = 0;
    // Sets the count and clears the error; the update time stays.
    virtual Status SeedListCount(std::int64_t id, std::int64_t count) = 0;
    // Update time now, error cleared (the list was not modified).
    virtual Status TouchListUpdated(std::int64_t id) = 0;
    virtual Result<CategoryStateMap> CategoryStates() = 0;
    virtual Status SyncCategoryFeeds(const std::string& category,
                                     const std::vector<std::string>& feedURLs) = 0;
    // Ordered by kind, then by rule text.
    virtual Result<std::vector<Rule>> Rules() = 0;
    // Address text to client id.
    virtual Result<std::unordered_map<std::string, std::string>> ClientIPs() = 0;
};

// What the list manager needs of the database of list domains, besides the
// lookups the Matcher makes.
class GravityStore {
public:
    virtual ~GravityStore() = default;
    // List id to the number of its stored domains.
    virtual Result<std::map<std::int64_t, std::int64_t>> Loaded() = 0;
    // The list's domains become exactly the set (handed over: a database
    // copies the names out, an in-memory store keeps the set itself).
    virtual Status Replace(std::int64_t listID, DomainSet domains) = 0;
    virtual Status Remove(std::int64_t listID) = 0;
    // Remove of several lists; a database does them in one pass.
    virtual Status RemoveLists(std::span<const std::int64_t> listIDs) {
        for (std::int64_t id : listIDs) {
            if (auto st = Remove(id); !st) return st;
        }
        return {};
    }
};

}  // namespace wardlet::blocklist
