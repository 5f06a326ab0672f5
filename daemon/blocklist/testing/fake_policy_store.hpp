/*
 * Keeps lists, category states, rules and client addresses in public members that a test fills and
 * inspects directly, while the code under test goes through the PolicyStore methods. Those methods
 * lock, return copies of the data or change a list in place, and take their times from the clock
 * passed in, so a test can control them.
 */
#pragma once

// The main database's part that the list manager uses, held in memory, for
// tests and benchmarks.
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "base/clock.hpp"
#include "blocklist/policy_store.hpp"

namespace wardlet::blocklist {

class FakePolicyStore : public PolicyStore {
public:
    explicit FakePolicyStore(const base::Clock& clock) : clock_(clock) {}

    // Filled by the test before a refresh; guarded by the store's lock while
    // a refresh runs.
    std::vector<List> lists;
    CategoryStateMap states;
    std::vector<Rule> rules;
    std::unordered_map<std::string, std::string> ips;
    // One entry per SyncCategoryFeeds call, in call order; the call is only recorded and does not
    // alter lists.
    std::vector<std::pair<std::string, std::vector<std::string>>> synced;
    int touches = 0;

    // Takes no lock itself. An unknown id throws instead of giving a failed Status, and this also
    // holds for the update methods that call it.
    List& list(std::int64_t id) {
        for (auto& l : lists) {
            if (l.ID == id) return l;
        }
        throw std::runtime_error("no list " + std::to_string(id));
    }

    Result<std::vector<List>> Lists() override {
        std::lock_guard lock(mu_);
        return lists;
    }
    Status UpdateListResultWithMeta(std::int64_t id, std::int64_t count, const std::string& etag,
                                    const std::string& lastModified,
                                    const std::string& error) override {
        std::lock_guard lock(mu_);
        auto& l = list(id);
        // All five fields are overwritten, so an empty error text clears an earlier failure.
        l.Count = count;
        l.Updated = now();
        l.ETag = etag;
        l.LastModified = lastModified;
        l.Error = error;
        return {};
    }
    Status SeedListCount(std::int64_t id, std::int64_t count) override {
        std::lock_guard lock(mu_);
        // Leaves the update time alone, whereas TouchListUpdated sets the time and leaves the
        // count.
        list(id).Count = count;
        list(id).Error.clear();
        return {};
    }
    Status TouchListUpdated(std::int64_t id) override {
        std::lock_guard lock(mu_);
        list(id).Updated = now();
        list(id).Error.clear();
        ++touches;
        return {};
    }
    Result<CategoryStateMap> CategoryStates() override {
        std::lock_guard lock(mu_);
        return states;
    }
    Status SyncCategoryFeeds(const std::string& id, const std::vector<std::string>& urls) override {
        std::lock_guard lock(mu_);
        synced.emplace_back(id, urls);
        return {};
    }
    Result<std::vector<Rule>> Rules() override {
        std::lock_guard lock(mu_);
        return rules;
    }
    Result<std::unordered_map<std::string, std::string>> ClientIPs() override {
        std::lock_guard lock(mu_);
        return ips;
    }

private:
    // Whole seconds since the clock's epoch, with any fraction cut off: 1999 ms gives 1.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch())
            .count();
    }
    // Only a reference is kept, so the clock must outlive the store.
    const base::Clock& clock_;
    std::recursive_mutex mu_;
};

}  // namespace wardlet::blocklist
