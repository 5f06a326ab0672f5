#pragma once

// One scored detection, as every detector of the threat engine produces it.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace wardlet::intel {

namespace kind {
inline constexpr std::string_view kTunneling = "tunneling";
inline constexpr std::string_view kPhishing = "phishing";
inline constexpr std::string_view kDGA = "dga";
inline constexpr std::string_view kBeacon = "beacon";
inline constexpr std::string_view kAnomaly = "anomaly";
}  // namespace kind

struct Finding {
    std::string Domain;  // normalised queried name
    std::string Apex;    // ExtractApex(Domain)
    std::string Client;  // empty from the lexical scorer
    std::string Kind;    // one of kind::*
    int Score = 0;       // 0 to 100
    std::vector<std::string> Reasons;

    friend bool operator==(const Finding&, const Finding&) = default;
};

// "domain", "apex", "client" (left out when empty), "kind", "score", "reasons".
base::OrderedJson toJson(const Finding& f);

}  // namespace wardlet::intel
