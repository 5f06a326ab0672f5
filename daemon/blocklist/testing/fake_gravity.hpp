/*
 * Answers lookups by searching plain sets, and keeps a copy of the latest arguments and a running
 * call count that a test can read back afterwards. One mutex covers both the search and the
 * record.
 */
#pragma once

// A GravityLookup over fixed in-memory lists for tests, recording what it was
// asked.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "blocklist/rules.hpp"

namespace wardlet::blocklist {

class FakeGravity : public GravityLookup {
public:
    // Replaces any names already under this id. It takes no lock, so lists are to be filled before
    // other threads start looking names up.
    void list(std::int64_t id, std::set<std::string> names) { lists_[id] = std::move(names); }

    bool Has(std::span<const std::string_view> names) const override {
        std::lock_guard lock(mu_);
        // Copied into strings because the caller's views may be gone when the test reads them.
        // Each lookup overwrites the previous record, and Has leaves lastIDs_ as the last HasIn
        // set it.
        lastNames_.assign(names.begin(), names.end());
        ++calls_;
        for (const auto& [id, set] : lists_) {
            for (auto n : names) {
                if (set.contains(std::string(n))) return true;
            }
        }
        return false;
    }

    bool HasIn(std::span<const std::string_view> names,
               std::span<const std::int64_t> ids) const override {
        std::lock_guard lock(mu_);
        lastNames_.assign(names.begin(), names.end());
        lastIDs_.assign(ids.begin(), ids.end());
        ++calls_;
        for (auto id : ids) {
            auto it = lists_.find(id);
            // An id without a list is skipped, so unknown ids or an empty id list give false.
            if (it == lists_.end()) continue;
            for (auto n : names) {
                if (it->second.contains(std::string(n))) return true;
            }
        }
        return false;
    }

    std::vector<std::string> lastNames() const {
        std::lock_guard lock(mu_);
        return lastNames_;
    }
    std::vector<std::int64_t> lastIDs() const {
        std::lock_guard lock(mu_);
        return lastIDs_;
    }
    int calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    // Mutable, like the records below, because the lookups are const and still have to lock and
    // write.
    mutable std::mutex mu_;
    std::map<std::int64_t, std::set<std::string>> lists_;
    mutable std::vector<std::string> lastNames_;
    mutable std::vector<std::int64_t> lastIDs_;
    mutable int calls_ = 0;
};

}  // namespace wardlet::blocklist
