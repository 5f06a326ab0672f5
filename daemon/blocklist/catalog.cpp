/*
 * Turns a JSON document, embedded or fetched over HTTP, into an indexed Catalog. Both sources take
 * the same path: parseCatalogDocument checks JSON types and fills plain structs, then NewCatalog
 * validates them, trims the URLs and builds the two lookup maps. Parsing accepts missing fields,
 * so rules such as a non-blank name or at least one feed apply only in the second step. The first
 * error ends either step, and no partial catalog is returned.
 */
#include "blocklist/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "blocklist/embedded.hpp"

namespace wardlet::blocklist {
namespace {

constexpr std::size_t kMaxCatalogBytes = 2 * 1024 * 1024;

// Only ASCII lower-case letters, digits, dash and underscore pass, whatever the locale: a-b_c9 is
// valid, Malware is not.
bool validID(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// A text field: absent and null read as empty, any other type is an error.
Status readText(const base::Json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(fmt::format("field {} is not a string", base::quote(key)));
    out = it->get<std::string>();
    return {};
}

// Calls each on the elements in order and stops at its first failure, so earlier elements have
// already been handed over by then. Absent and null count as an empty array.
template <class F>
Status readArray(const base::Json& obj, const char* key, F&& each) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_array()) return fail(fmt::format("field {} is not an array", base::quote(key)));
    for (const auto& v : *it) {
        if (auto st = each(v); !st) return st;
    }
    return {};
}

Result<CategoryDef> readCategory(const base::Json& obj) {
    if (!obj.is_object()) return fail("category is not an object");
    CategoryDef def;
    // A key missing here leaves its field empty; an empty id or name is refused later, by
    // ValidateCatalog.
    for (auto [key, field] : {std::pair{"id", &def.ID}, std::pair{"name", &def.Name},
                              std::pair{"description", &def.Description},
                              std::pair{"group", &def.Group}, std::pair{"icon", &def.Icon}}) {
        if (auto st = readText(obj, key, *field); !st) return fail(st.error());
    }
    auto st = readArray(obj, "feeds", [&](const base::Json& f) -> Status {
        if (!f.is_object()) return fail("feed is not an object");
        CategoryFeed feed;
        if (auto s = readText(f, "url", feed.URL); !s) return s;
        if (auto s = readArray(f, "mirrors", [&](const base::Json& m) -> Status {
                if (!m.is_string()) return fail("mirror is not a string");
                feed.Mirrors.push_back(m.get<std::string>());
                return {};
            });
            !s) {
            return s;
        }
        def.Feeds.push_back(std::move(feed));
        return {};
    });
    if (!st) return fail(st.error());
    return def;
}

}  // namespace

std::vector<std::string> CategoryDef::FeedURLs() const {
    std::vector<std::string> out;
    for (const auto& f : Feeds) {
        if (!f.URL.empty()) out.push_back(f.URL);
    }
    return out;
}

const CategoryDef* Catalog::Get(std::string_view id) const {
    auto it = byID_.find(id);
    // byID_ holds positions rather than pointers, so a moved or copied catalog still finds its own
    // categories. The pointer returned is into categories_ and lives no longer than it.
    return it == byID_.end() ? nullptr : &categories_[it->second];
}

std::vector<std::string> Catalog::Mirrors(std::string_view feedURL) const {
    // Keys are the trimmed feed URLs, matched as exact text, so a URL with blanks around it finds
    // nothing.
    auto it = mirrors_.find(feedURL);
    return it == mirrors_.end() ? std::vector<std::string>{} : it->second;
}

Status validateFeedURL(std::string_view url) {
    // The normalised form serves only as a test and is thrown away; the message quotes the text as
    // given, blanks included.
    if (!net::normaliseHttpURL(base::trim(url))) return fail("invalid URL " + base::quote(url));
    return {};
}

Status ValidateCatalog(const std::vector<CategoryDef>& categories) {
    if (categories.empty()) return fail("catalog is empty");
    // The views point into the caller's categories, which outlive the set.
    std::set<std::string_view> seen;
    for (const auto& c : categories) {
        auto id = base::quote(c.ID);
        if (!validID(c.ID)) return fail("invalid category id " + id);
        if (!seen.insert(c.ID).second) return fail("duplicate category id " + id);
        if (base::trim(c.Name).empty()) return fail(fmt::format("category {} missing name", id));
        if (c.Feeds.empty()) return fail(fmt::format("category {} has no feeds", id));
        for (const auto& f : c.Feeds) {
            if (auto st = validateFeedURL(f.URL); !st) {
                return fail(fmt::format("category {} feed: {}", id, st.error().message()));
            }
            for (const auto& m : f.Mirrors) {
                if (auto st = validateFeedURL(m); !st) {
                    return fail(fmt::format("category {} mirror: {}", id, st.error().message()));
                }
            }
        }
    }
    return {};
}

Result<Catalog> NewCatalog(std::vector<CategoryDef> categories) {
    // Must come before the move below. Nothing is indexed unless the whole list passes, and the
    // unique ids it ensures let each emplace into byID_ succeed.
    if (auto st = ValidateCatalog(categories); !st) return fail(st.error());
    Catalog cat;
    cat.categories_ = std::move(categories);
    for (std::size_t i = 0; i < cat.categories_.size(); ++i) {
        CategoryDef& c = cat.categories_[i];
        for (auto& f : c.Feeds) {
            // Stored as validated: a feed URL with blanks around it would
            // otherwise become a list source the downloader cannot fetch.
            f.URL = std::string(base::trim(f.URL));
            for (auto& m : f.Mirrors) m = std::string(base::trim(m));
            // When two feeds share a URL, the later one with mirrors replaces the earlier list; a
            // later one without mirrors leaves it as it was.
            if (!f.Mirrors.empty()) cat.mirrors_.insert_or_assign(f.URL, f.Mirrors);
        }
        cat.byID_.emplace(c.ID, i);
    }
    return cat;
}

Result<std::vector<CategoryDef>> parseCatalogDocument(std::string_view json) {
    auto doc = base::parseJson(json);
    if (!doc) return fail(doc.error());
    if (!doc->is_array()) return fail("catalog is not a JSON array");
    std::vector<CategoryDef> out;
    for (const auto& item : *doc) {
        auto def = readCategory(item);
        if (!def) return fail(def.error());
        out.push_back(std::move(*def));
    }
    return out;
}

Catalog DefaultCatalog() {
    auto defs = parseCatalogDocument(embeddedCatalogJson());
    if (!defs) {
        base::logf("blocklist: invalid embedded catalog.json: {}", defs.error().message());
        std::abort();
    }
    auto cat = NewCatalog(std::move(*defs));
    if (!cat) {
        base::logf("blocklist: invalid embedded catalog: {}", cat.error().message());
        std::abort();
    }
    return std::move(*cat);
}

Result<Catalog> LoadRemoteCatalog(const base::Context& ctx, net::HttpClient* client, std::string_view url) {
    auto target = net::normaliseHttpURL(base::trim(url));
    if (!target) return fail("invalid catalog URL " + base::quote(url));

    net::CurlHttpClient fallback(net::CurlHttpClient::Options{.timeout = std::chrono::seconds(15)});
    net::HttpClient& http = client ? *client : fallback;
    std::string body;
    // The 20 s limit goes with the request, whichever client is used.
    auto head = http.Get(net::HttpGet{*target, {}, ctx.withTimeout(std::chrono::seconds(20))},
                         [&](const net::HttpHead& h, std::string_view chunk) {
                             if (h.status != 200) return true;  // drained, not kept
                             // body never exceeds the limit, so room cannot wrap below zero. With
                             // 2,097,000 bytes held, 152 of the 2,097,152 remain: a 16,384-byte
                             // chunk adds 152, and false then ends the transfer.
                             std::size_t room = kMaxCatalogBytes - body.size();
                             body.append(chunk.substr(0, room));
                             return body.size() < kMaxCatalogBytes;
                         });
    // A body cut at the limit is no error of its own: the parse judges it.
    if (!head && body.size() < kMaxCatalogBytes) return fail(head.error());
    // head can still be an error here when the cap ended the transfer; body then holds bytes of a
    // 200 answer, since other statuses add none.
    if (head && head->status != 200) return fail(fmt::format("catalog HTTP {}", head->status));
    auto defs = parseCatalogDocument(body);
    if (!defs) return fail(Error::wrap("parse catalog", defs.error()));
    return NewCatalog(std::move(*defs));
}

}  // namespace wardlet::blocklist
