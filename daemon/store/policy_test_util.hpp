#pragma once

// Test helpers for the policy documents: whole servers (each its own main
// database on a fake clock) that tests fill with raw SQL, the real checks a
// server applies to rules and upstreams, and a dump of every policy table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "blocklist/rule.hpp"
#include "dns/upstream_address.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {

class Server {
public:
    Server() {
        auto s = Store::Open(dir_.path(), clock_);
        EXPECT_TRUE(s.has_value()) << s.error().message();
        if (s) store_ = std::move(*s);
        exec("DELETE FROM lists");  // the seeded default list
    }

    Store& operator*() { return *store_; }
    Store* operator->() { return store_.get(); }
    base::FakeClock& clock() { return clock_; }

    void exec(const std::string& sql) {
        auto st = store_->WithWriter([&](sqlite::Db& db) { return db.Exec(sql); });
        EXPECT_TRUE(st.has_value()) << sql << ": " << st.error().message();
    }

    // Every row of sql, columns joined with "|".
    std::vector<std::string> rows(const std::string& sql) {
        auto rows = store_->WithWriter([&](sqlite::Db& db) -> Result<std::vector<std::string>> {
            auto stmt = db.Prepare(sql);
            if (!stmt) return fail(stmt.error());
            std::vector<std::string> out;
            while (true) {
                auto row = stmt->Step();
                if (!row) return fail(row.error());
                if (!*row) return out;
                std::string line;
                for (int i = 0; i < stmt->Columns(); ++i) line += (i ? "|" : "") + stmt->Text(i);
                out.push_back(std::move(line));
            }
        });
        EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error().message();
        return rows.value_or(std::vector<std::string>{});
    }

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
            for (auto& r : rows(sql)) out.push_back(std::move(r));
        }
        return out;
    }

private:
    testing::TempDir dir_;
    base::FakeClock clock_;
    std::unique_ptr<Store> store_;
};

// The rule check a server applies to a user's rule: its stored text.
inline Result<std::string> parseRuleText(std::string_view text) {
    auto rule = blocklist::ParseRule(text);
    if (!rule) return fail(rule.error());
    return rule->pattern;
}

inline SyncValidators realValidators() { return {dns::NormalizeUpstreams, parseRuleText}; }

}  // namespace wardlet::store
