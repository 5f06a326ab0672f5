/*
 * Lets the list manager work on the main database through the interface it expects. The adapter
 * keeps no state besides a reference to the store: arguments go on as they came, and results come
 * back as the store gave them, errors included. Reads and writes therefore reach the store
 * directly, with no caching or batching in between.
 */
#pragma once

#include "blocklist/policy_store.hpp"
#include "store/store.hpp"

namespace wardlet::wardletd {

// The main database as the list manager sees it: the store has every call under the
// same name, so each one passes straight through.
class StorePolicy final : public blocklist::PolicyStore {
public:
    explicit StorePolicy(store::Store& store) : store_(store) {}

    Result<std::vector<blocklist::List>> Lists() override { return store_.Lists(); }
    Status UpdateListResultWithMeta(std::int64_t id, std::int64_t count, const std::string& etag,
                                    const std::string& lastModified, const std::string& error) override {
        return store_.UpdateListResultWithMeta(id, count, etag, lastModified, error);
    }
    Status SeedListCount(std::int64_t id, std::int64_t count) override { return store_.SeedListCount(id, count); }
    Status TouchListUpdated(std::int64_t id) override { return store_.TouchListUpdated(id); }
    Result<blocklist::CategoryStateMap> CategoryStates() override { return store_.CategoryStates(); }
    Status SyncCategoryFeeds(const std::string& category, const std::vector<std::string>& feedURLs) override {
        return store_.SyncCategoryFeeds(category, feedURLs);
    }
    Result<std::vector<blocklist::Rule>> Rules() override { return store_.Rules(); }
    Result<std::unordered_map<std::string, std::string>> ClientIPs() override { return store_.ClientIPs(); }

private:
    // Borrowed, not owned: the store must outlive this object and whatever holds it as a
    // PolicyStore.
    store::Store& store_;
};

}  // namespace wardlet::wardletd
