/*
 * Flattens the domain set into a vector of views and replaces one list's names in the gravity
 * database with it.
 */
#include "wardletd/store_gravity.hpp"

#include <utility>
#include <vector>

namespace wardlet::wardletd {

Status StoreGravity::Replace(std::int64_t listID, blocklist::DomainSet domains) {
    // The views point into domains, so the set has to stay alive until the call below returns.
    std::vector<std::string_view> names;
    names.reserve(domains.size());
    domains.forEach([&](std::string_view n) { names.push_back(n); });
    return gravity_.Replace(listID, std::move(names));
}

}  // namespace wardlet::wardletd
