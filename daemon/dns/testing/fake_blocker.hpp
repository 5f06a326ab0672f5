/*
 * Looks names up in a set fixed at construction; matching is on exact bytes, so subdomains and
 * other letter cases pass as not blocked.
 */
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "dns/blocker.hpp"

namespace wardlet::dns::test {

// Blocks exactly the names given.
class FakeBlocker final : public Blocker {
public:
    explicit FakeBlocker(std::set<std::string, std::less<>> names) : names_(std::move(names)) {}
    bool Check(std::string_view name, std::string_view) override { return names_.contains(name); }

private:
    const std::set<std::string, std::less<>> names_;
};

}  // namespace wardlet::dns::test
