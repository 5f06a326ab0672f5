#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "blocklist/string_map.hpp"
#include "net/http_client.hpp"

namespace wardlet::blocklist {

// One feed list of a category, with other addresses of the same list.
struct CategoryFeed {
    std::string URL;
    std::vector<std::string> Mirrors;
};

// One category of the catalog.
struct CategoryDef {
    std::string ID;
    std::string Name;
    std::string Description;
    std::string Group;
    std::string Icon;
    std::vector<CategoryFeed> Feeds;

    // The non-empty feed URLs in order, mirrors left out.
    std::vector<std::string> FeedURLs() const;
};

// A validated catalog, indexed; never changed once built.
class Catalog {
public:
    const std::vector<CategoryDef>& Categories() const { return categories_; }
    // Null when the catalog has no such id.
    const CategoryDef* Get(std::string_view id) const;
    // The mirrors of a feed URL; empty when it has none.
    std::vector<std::string> Mirrors(std::string_view feedURL) const;

private:
    friend Result<Catalog> NewCatalog(std::vector<CategoryDef> categories);
    std::vector<CategoryDef> categories_;
    StringMap<std::size_t> byID_;
    StringMap<std::vector<std::string>> mirrors_;
};

Status validateFeedURL(std::string_view url);
Status ValidateCatalog(const std::vector<CategoryDef>& categories);
// Validates, then indexes. Feed and mirror URLs are kept trimmed, as they
// were checked.
Result<Catalog> NewCatalog(std::vector<CategoryDef> categories);

// The catalog document: a JSON array of categories; unknown keys are ignored.
Result<std::vector<CategoryDef>> parseCatalogDocument(std::string_view json);

// The built-in catalog; a fresh one on every call. An invalid embedded
// document stops the process.
Catalog DefaultCatalog();

// Fetches and validates a remote catalog. client may be null: a client with a
// 15 s limit is used then.
Result<Catalog> LoadRemoteCatalog(const base::Context& ctx, net::HttpClient* client, std::string_view url);

}  // namespace wardlet::blocklist
