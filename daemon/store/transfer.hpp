#pragma once

// The export document (a backup of a server's policy) and the result of
// loading one. Loading only adds and widens: nothing is removed, disabled or
// narrowed. The entry records are the sync bundle's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/sync.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

inline constexpr std::string_view ExportFormat = "wardlet-export";
inline constexpr int ExportVersion = 1;

struct ExportServer {
    std::string ID;
    std::string Name;
};

struct Export {
    std::string Format;
    int Version = 0;
    std::string ExportedAt;  // RFC 3339 in UTC, whole seconds; left out when empty
    std::optional<ExportServer> Server;
    std::vector<ExportList> Lists;            // each array left out when empty
    std::vector<ExportCategory> Categories;
    std::vector<ExportRule> Rules;
    std::vector<ExportClient> Clients;
};

// The API writes it indented by two spaces.
base::OrderedJson toJson(const Export& e);
// Unknown keys are ignored; a field of the wrong type fails. Format and
// version are the caller's to check.
Result<Export> decodeExport(std::string_view text);

struct RuleProblem {
    std::string Domain;  // the rule text as written in the document
    std::string Error;
};

struct ListsResult {
    int Added = 0;
    int Existing = 0;
    std::vector<std::string> Invalid;  // as written in the document
};

struct RulesResult {
    int Added = 0;
    int Merged = 0;
    int Unchanged = 0;
    std::vector<RuleProblem> Invalid;
};

struct ClientsResult {
    int Matched = 0;
    int Created = 0;
};

struct ImportResult {
    bool DryRun = false;
    ListsResult Lists;
    RulesResult Rules;
    ClientsResult Clients;
};

base::OrderedJson toJson(const ImportResult& r);

// The local client a document client stands for.
struct ImportedClient {
    std::string ID;
    bool Created = false;
    std::vector<std::string> IPs;  // the addresses bound to a created client
};

// Matches a document client (by id, then by the first of its addresses that
// is bound, then by the name of a manual client, ignoring ASCII case) or
// creates it, inside the caller's transaction.
Result<ImportedClient> importClient(Tx& tx, std::string_view id, std::string_view name,
                                    const std::vector<std::string>& ips);

}  // namespace wardlet::store
