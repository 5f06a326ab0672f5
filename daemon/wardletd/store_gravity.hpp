#pragma once

#include "blocklist/policy_store.hpp"
#include "blocklist/rules.hpp"
#include "store/gravity.hpp"

namespace wardlet::wardletd {

// The gravity database as the Matcher and the list manager see it.
class StoreGravity final : public blocklist::GravityLookup, public blocklist::GravityStore {
public:
    explicit StoreGravity(store::Gravity& gravity) : gravity_(gravity) {}

    bool Has(std::span<const std::string_view> names) const override { return gravity_.Has(names); }
    bool HasIn(std::span<const std::string_view> names, std::span<const std::int64_t> listIDs) const override {
        return gravity_.HasIn(names, listIDs);
    }
    Result<std::map<std::int64_t, std::int64_t>> Loaded() override { return gravity_.Loaded(); }
    // The database copies the names out of the set.
    Status Replace(std::int64_t listID, blocklist::DomainSet domains) override;
    Status Remove(std::int64_t listID) override { return gravity_.Remove(listID); }
    Status RemoveLists(std::span<const std::int64_t> listIDs) override { return gravity_.RemoveLists(listIDs); }

private:
    store::Gravity& gravity_;
};

}  // namespace wardlet::wardletd
