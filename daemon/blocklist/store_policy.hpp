/*
 * Adapts store::Store to the PolicyStore interface, so that code written against the interface can
 * run on the real database or on an in-memory substitute. The adapter has no state beyond its
 * reference to the store.
 */
#pragma once

#include "blocklist/policy_store.hpp"
#include "store/store.hpp"

namespace wardlet::blocklist {

// The main database as the list manager sees it.
class StorePolicy final : public PolicyStore {
public:
    explicit StorePolicy(store::Store& store) : store_(store) {}

    Result<std::vector<List>> Lists() override;
    Status UpdateListResultWithMeta(std::int64_t id, std::int64_t count, const std::string& etag,
                                    const std::string& lastModified,
                                    const std::string& error) override;
    Status SeedListCount(std::int64_t id, std::int64_t count) override;
    Status TouchListUpdated(std::int64_t id) override;
    Result<CategoryStateMap> CategoryStates() override;
    Status SyncCategoryFeeds(const std::string& category,
                             const std::vector<std::string>& feedURLs) override;
    Result<std::vector<Rule>> Rules() override;
    Result<std::unordered_map<std::string, std::string>> ClientIPs() override;

private:
    // Not owned: the store must be constructed before this object and destroyed after it.
    store::Store& store_;
};

}  // namespace wardlet::blocklist
