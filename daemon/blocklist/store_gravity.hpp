/*
 * Joins two interfaces in one adapter over a single store::Gravity: GravityLookup for the queries
 * and GravityStore for loading and removing lists. Both sides therefore work on the same data.
 */
#pragma once

#include "blocklist/policy_store.hpp"
#include "blocklist/rules.hpp"
#include "store/gravity.hpp"

namespace wardlet::blocklist {

// The gravity database as the Matcher and the list manager see it.
class StoreGravity final : public GravityLookup, public GravityStore {
public:
    explicit StoreGravity(store::Gravity& gravity) : gravity_(gravity) {}

    bool Has(std::span<const std::string_view> names) const override;
    bool HasIn(std::span<const std::string_view> names,
               std::span<const std::int64_t> listIDs) const override;
    Result<std::map<std::int64_t, std::int64_t>> Loaded() override;
    Status Replace(std::int64_t listID, DomainSet domains) override;
    Status Remove(std::int64_t listID) override;
    Status RemoveLists(std::span<const std::int64_t> listIDs) override;

private:
    // Held by reference and not owned, so the database object must outlive this adapter.
    store::Gravity& gravity_;
};

}  // namespace wardlet::blocklist
