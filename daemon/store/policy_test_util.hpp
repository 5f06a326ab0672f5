#pragma once

// Test helpers for the policy documents: whole servers (each its own main
// database on a fake clock) that tests fill with raw SQL, the real checks a
// server applies to rules and upstreams, and a dump of every policy table.

#include <string>
#include <vector>

#include "blocklist/rule.hpp"
#include "dns/upstream_address.hpp"
#include "store/store_fixture.hpp"

namespace wardlet::store {

// A whole server outside a fixture, so that one test can hold several.
class Server : private StoreFixture {
public:
    Server() { SetUp(); }

    Store& operator*() { return *store_; }
    Store* operator->() { return store_.get(); }
    base::FakeClock& clock() { return clock_; }

    using StoreFixture::exec;
    using StoreFixture::rowsOf;

    // Every policy row, independent of row ids.
    std::vector<std::string> policy() {
        std::vector<std::string> out;
        for (const char* sql : {
                 "SELECT 'list', url, enabled, category FROM lists ORDER BY url",
                 "SELECT 'scope', * FROM category_scopes ORDER BY 2",
                 "SELECT 'scope client', * FROM category_clients ORDER BY 2, 3",
                 "SELECT 'rule', domain, kind, global FROM rules_v2 ORDER BY 2, 3",
                 "SELECT 'rule client', r.domain, r.kind, c.client_id FROM rule_clients c "
                 "JOIN rules_v2 r ON r.id=c.rule_id ORDER BY 2, 3, 4",
                 "SELECT 'client', id, name, auto, last_seen, revoked FROM clients ORDER BY 2",
                 "SELECT 'ip', * FROM client_ips ORDER BY 2",
                 "SELECT 'setting', * FROM settings ORDER BY 2",
             }) {
            for (auto& r : rowsOf(sql)) out.push_back(std::move(r));
        }
        return out;
    }

private:
    void TestBody() override {}
};

// The rule check a server applies to a user's rule: its stored text.
inline Result<std::string> parseRuleText(std::string_view text) {
    auto rule = blocklist::ParseRule(text);
    if (!rule) return fail(rule.error());
    return rule->pattern;
}

inline SyncValidators realValidators() { return {dns::NormalizeUpstreams, parseRuleText}; }

}  // namespace wardlet::store
