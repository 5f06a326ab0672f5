// JSON forms of the sync bundle and of the entry records it shares with the
// export document.

#include <openssl/sha.h>

#include <fmt/format.h>

#include "store/json_fields.hpp"
#include "store/sync.hpp"

namespace wardlet::store {

// Keys keep the order in which they are assigned. The bundle revision hashes this text, so
// reordering, renaming or adding a key in any of these toJson functions changes every revision.
base::OrderedJson toJson(const ExportList& l) {
    base::OrderedJson j;
    j["url"] = l.URL;
    j["enabled"] = l.Enabled;
    return j;
}

base::OrderedJson toJson(const ExportCategory& c) {
    base::OrderedJson j;
    j["id"] = c.ID;
    j["enabled"] = c.Enabled;
    j["global"] = c.Global;
    // A key that is left out decodes to an empty list, so nothing is lost on the way back.
    if (!c.Clients.empty()) j["clients"] = c.Clients;
    return j;
}

base::OrderedJson toJson(const ExportRule& r) {
    base::OrderedJson j;
    j["domain"] = r.Domain;
    j["kind"] = r.Kind;
    j["global"] = r.Global;
    if (!r.Clients.empty()) j["clients"] = r.Clients;
    return j;
}

// The flag exists because the two documents differ only in how they write a client without
// addresses; one that has some looks the same in both.
base::OrderedJson toJson(const ExportClient& c, bool nullWhenNoIPs) {
    base::OrderedJson j;
    j["id"] = c.ID;
    j["name"] = c.Name;
    j["ips"] = c.IPs.empty() && nullWhenNoIPs ? base::OrderedJson(nullptr) : base::OrderedJson(c.IPs);
    return j;
}

// This and the three decoders below share one pattern: Fields copies each named key into the
// record, and Done gives the record or the failure, so a wrong type such as a number for "domain"
// refuses the entry.
Result<ExportList> exportListFromJson(const base::OrderedJson& j) {
    ExportList l;
    Fields f(j, "list");
    f.Text("url", l.URL).Bool("enabled", l.Enabled);
    return f.Done(std::move(l));
}

Result<ExportCategory> exportCategoryFromJson(const base::OrderedJson& j) {
    ExportCategory c;
    Fields f(j, "category");
    f.Text("id", c.ID).Bool("enabled", c.Enabled).Bool("global", c.Global).Texts("clients", c.Clients);
    return f.Done(std::move(c));
}

Result<ExportRule> exportRuleFromJson(const base::OrderedJson& j) {
    ExportRule r;
    Fields f(j, "rule");
    f.Text("domain", r.Domain).Text("kind", r.Kind).Bool("global", r.Global).Texts("clients", r.Clients);
    return f.Done(std::move(r));
}

// Takes the id as it stands; validClientID is applied later, by checkClients, so that one bad id
// does not make the whole document undecodable.
Result<ExportClient> exportClientFromJson(const base::OrderedJson& j) {
    ExportClient c;
    Fields f(j, "client");
    f.Text("id", c.ID).Text("name", c.Name).Texts("ips", c.IPs);
    return f.Done(std::move(c));
}

// Both the served document and the input of the revision hash. Equal bundles must give equal
// bytes, so the records are written in the order given and sorting is left to the export.
std::string encodeSyncBundle(const SyncBundle& b) {
    base::OrderedJson j;
    j["format"] = b.Format;
    j["version"] = b.Version;
    j["revision"] = b.Revision;
    // Starting from array() makes an empty section print as [] rather than null. Each reference is
    // used up before the next key is added, since adding one may move the members already there.
    auto& lists = j["lists"] = base::OrderedJson::array();
    for (const auto& l : b.Lists) lists.push_back(toJson(l));
    auto& cats = j["categories"] = base::OrderedJson::array();
    for (const auto& c : b.Categories) cats.push_back(toJson(c));
    auto& rules = j["rules"] = base::OrderedJson::array();
    for (const auto& r : b.Rules) rules.push_back(toJson(r));
    auto& clients = j["clients"] = base::OrderedJson::array();
    for (const auto& c : b.Clients) clients.push_back(toJson(c, true));
    // The key is written for an empty list too, and left out only for nullopt; the replica reads
    // the first as "store an empty list" and the second as "remove yours".
    if (b.Upstreams) j["upstreams"] = *b.Upstreams;
    if (b.LocalDNS) {
        // Kept as a value (not a string); text that is not JSON is left out,
        // as the export never carries it.
        if (auto v = base::parseOrderedJson(*b.LocalDNS)) j["local_dns"] = std::move(*v);
    }
    return base::dumpJson(j);
}

// Checks shape only. Format and version are copied as found and judged by ApplySyncBundle, and the
// revision is not recomputed. Keys that are absent leave the defaults in SyncBundle.
Result<SyncBundle> decodeSyncBundle(std::string_view text) {
    // Ordered, so that "local_dns" keeps its keys as the primary wrote them.
    auto json = base::parseOrderedJson(text);
    if (!json) return fail(Error::wrap("sync bundle", json.error()));
    SyncBundle b;
    Fields f(*json, "sync bundle");
    f.Text("format", b.Format).Int("version", b.Version).Text("revision", b.Revision);
    // Each runs the given decoder on every element, so one malformed element makes the whole
    // document fail, unlike the entry-by-entry checks made when a bundle is applied.
    f.Each("lists", b.Lists, exportListFromJson)
        .Each("categories", b.Categories, exportCategoryFromJson)
        .Each("rules", b.Rules, exportRuleFromJson)
        .Each("clients", b.Clients, exportClientFromJson);
    // A saved empty list ([]) is in force and differs from no list (absent
    // or null).
    f.Texts("upstreams", b.Upstreams).Raw("local_dns", b.LocalDNS);
    return f.Done(std::move(b));
}

// Takes the bundle by value, so clearing the revision leaves the caller's copy alone and a bundle
// that already has one gives the same result. The "revision" key stays in the hashed text with an
// empty value.
std::string computeBundleRevision(SyncBundle b) {
    b.Revision.clear();
    const std::string bytes = encodeSyncBundle(b);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    // 16 of the 32 digest bytes at two digits each make 32 characters; the zero padding keeps a
    // byte like 0x0a as "0a", so the length is fixed.
    for (int i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

}  // namespace wardlet::store
