/*
 * Forwards every PolicyStore call to the wrapped store::Store with the same arguments and hands
 * back its Result or Status untouched. Nothing is cached, checked or locked at this level, so each
 * call reaches the store, and errors, ordering and thread safety are whatever the store provides.
 * A rule that should hold for other PolicyStore implementations too does not belong here.
 */
#include "blocklist/store_policy.hpp"

namespace wardlet::blocklist {

Result<std::vector<List>> StorePolicy::Lists() { return store_.Lists(); }

Status StorePolicy::UpdateListResultWithMeta(std::int64_t id, std::int64_t count,
                                             const std::string& etag,
                                             const std::string& lastModified,
                                             const std::string& error) {
    return store_.UpdateListResultWithMeta(id, count, etag, lastModified, error);
}

Status StorePolicy::SeedListCount(std::int64_t id, std::int64_t count) {
    return store_.SeedListCount(id, count);
}

Status StorePolicy::TouchListUpdated(std::int64_t id) { return store_.TouchListUpdated(id); }

Result<CategoryStateMap> StorePolicy::CategoryStates() { return store_.CategoryStates(); }

Status StorePolicy::SyncCategoryFeeds(const std::string& category,
                                      const std::vector<std::string>& feedURLs) {
    return store_.SyncCategoryFeeds(category, feedURLs);
}

Result<std::vector<Rule>> StorePolicy::Rules() { return store_.Rules(); }

Result<std::unordered_map<std::string, std::string>> StorePolicy::ClientIPs() {
    return store_.ClientIPs();
}

}  // namespace wardlet::blocklist
