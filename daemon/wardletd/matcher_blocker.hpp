#pragma once

#include "blocklist/matcher.hpp"
#include "dns/blocker.hpp"

namespace wardlet::wardletd {

// The list matcher as the query engine's blocking decision.
class MatcherBlocker final : public dns::Blocker {
public:
    explicit MatcherBlocker(blocklist::Matcher& matcher) : matcher_(matcher) {}
    bool Check(std::string_view name, std::string_view client) override { return matcher_.Check(name, client); }

private:
    blocklist::Matcher& matcher_;
};

}  // namespace wardlet::wardletd
