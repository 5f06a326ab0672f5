#pragma once

// Lexical verdict on one queried name: DNS tunnelling, brand impersonation or
// an algorithmically generated name. Pure functions over read-only tables,
// safe from any number of threads; nothing is allocated unless a finding is
// returned.

#include <optional>
#include <string_view>

#include "intel/finding.hpp"

namespace wardlet::intel {

// The best of the three scorers (ties go to tunnelling, then phishing, then
// generated names), or nullopt. qtype is the mnemonic, any case.
std::optional<Finding> ScoreDomain(std::string_view domain, std::string_view qtype);

// The score ScoreDomain would give (0 for none), without building the finding.
int ScoreOnly(std::string_view domain, std::string_view qtype);

}  // namespace wardlet::intel
