/*
 * Passes lookups and list changes straight on to the wrapped store::Gravity, returning its results
 * and errors unchanged. Replace alone converts its input, from a DomainSet to a vector of views.
 */
#include "blocklist/store_gravity.hpp"

#include <vector>

namespace wardlet::blocklist {

bool StoreGravity::Has(std::span<const std::string_view> names) const { return gravity_.Has(names); }

bool StoreGravity::HasIn(std::span<const std::string_view> names,
                         std::span<const std::int64_t> listIDs) const {
    return gravity_.HasIn(names, listIDs);
}

Result<std::map<std::int64_t, std::int64_t>> StoreGravity::Loaded() { return gravity_.Loaded(); }

Status StoreGravity::Replace(std::int64_t listID, DomainSet domains) {
    std::vector<std::string_view> names;
    names.reserve(domains.size());
    // The names are collected as views, so domains must live until gravity_.Replace returns; as a
    // by-value parameter it does.
    domains.forEach([&](std::string_view n) { names.push_back(n); });
    return gravity_.Replace(listID, names);
}

Status StoreGravity::Remove(std::int64_t listID) { return gravity_.Remove(listID); }

Status StoreGravity::RemoveLists(std::span<const std::int64_t> listIDs) {
    return gravity_.RemoveLists(listIDs);
}

}  // namespace wardlet::blocklist
