#pragma once

// The replica sync bundle: the primary's filtering policy as one JSON
// document (user lists, category scopes, rules, clients, the saved upstream
// list and the "local_dns" value), with a revision that changes exactly when
// the content does. The entry records are shared with the export document.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::store {

struct ExportList {
    std::string URL;
    bool Enabled = false;
};

struct ExportCategory {
    std::string ID;
    bool Enabled = false;
    bool Global = false;
    std::vector<std::string> Clients;  // "clients" left out when empty
};

struct ExportRule {
    std::string Domain;
    std::string Kind;  // "allow" or "deny"
    bool Global = false;
    std::vector<std::string> Clients;  // "clients" left out when empty
};

struct ExportClient {
    std::string ID;
    std::string Name;
    std::vector<std::string> IPs;
};

inline constexpr std::string_view SyncFormat = "wardlet-sync";
inline constexpr int SyncVersion = 1;

struct SyncBundle {
    std::string Format;
    int Version = 0;
    std::string Revision;  // 32 lower-case hex digits
    std::vector<ExportList> Lists;
    std::vector<ExportCategory> Categories;
    std::vector<ExportRule> Rules;
    std::vector<ExportClient> Clients;
    // nullopt: the primary has no saved list; an empty list is a saved empty
    // list, which is in force.
    std::optional<std::vector<std::string>> Upstreams;
    // The "local_dns" setting as JSON text, carried as a JSON value.
    std::optional<std::string> LocalDNS;
};

struct SyncApplyResult {
    bool ListsChanged = false;
    bool UpstreamsChanged = false;
    bool LocalDNSChanged = false;
    int Lists = 0;
    int Categories = 0;
    int Rules = 0;
    int Clients = 0;
    // With UpstreamsChanged: the list now saved, in the form the validator
    // gave (none: the saved list was removed). Hand this, not the bundle's
    // own, to the DNS handler.
    std::optional<std::vector<std::string>> Upstreams;
    // Entries refused by the checks the API applies to the same values from a
    // user, one description each; they were not stored.
    std::vector<std::string> Rejected;
};

// The normalised rule text to store, or why the rule is refused (the blocking
// policy's rule syntax).
using RuleValidator = std::function<Result<std::string>(std::string_view rule)>;

// What a replica checks before it stores a bundle; start-up wires the DNS
// engine's upstream normalisation and the blocking policy's rule syntax.
struct SyncValidators {
    std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)> Upstreams;
    RuleValidator Rule;
};

// Entry JSON, shared by the bundle and the export document. A client without
// addresses has "ips" null in the bundle and [] in the export document.
base::OrderedJson toJson(const ExportList& l);
base::OrderedJson toJson(const ExportCategory& c);
base::OrderedJson toJson(const ExportRule& r);
base::OrderedJson toJson(const ExportClient& c, bool nullWhenNoIPs);

Result<ExportList> exportListFromJson(const base::OrderedJson& j);
Result<ExportCategory> exportCategoryFromJson(const base::OrderedJson& j);
Result<ExportRule> exportRuleFromJson(const base::OrderedJson& j);
Result<ExportClient> exportClientFromJson(const base::OrderedJson& j);

// The served document without its trailing newline; the revision is hashed
// over exactly these bytes (with an empty revision).
std::string encodeSyncBundle(const SyncBundle& b);
// Decodes a primary's document; unknown keys are ignored, a wrong type fails.
Result<SyncBundle> decodeSyncBundle(std::string_view text);

// A client id that a document may carry into the registry: 8 to 64 of
// "0"-"9", "a"-"f" and "-".
bool validClientID(std::string_view id);

// First 16 bytes of SHA-256 over encodeSyncBundle(b) with b.Revision empty,
// as 32 lower-case hex digits.
std::string computeBundleRevision(SyncBundle b);

}  // namespace wardlet::store
