#pragma once

// The relay's pf redirect: one rule in an anchor below com.apple, which the
// stock pf.conf already evaluates, so pf.conf is never edited. Before
// installing it the whole pf configuration is scanned for port-53 redirects of
// other software; those are reported as a conflict or, when the user allowed a
// takeover, saved and retargeted to the server's port. Everything lives in pf
// and in files under the data directory (the enable reference in "pf.token",
// saved rules in "pf-backup/"), so a later run can undo what an earlier one
// did. Not thread-safe: the relay calls it under its activation lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sysdns/tools.hpp"

namespace wardlet::sysdns {

// A listed rule and the anchor it lives in.
struct PFRule {
    std::string Anchor;  // full path, or kMainRuleset
    std::string Rule;
    friend bool operator==(const PFRule&, const PFRule&) = default;
};

inline constexpr std::string_view kMainRuleset = "main ruleset (/etc/pf.conf)";

// Port-53 redirects of others. Editable: they live only in anchors, so a
// takeover can change them.
struct PFConflict {
    std::vector<PFRule> Rules;
    bool Editable = false;
};

// An Apply failure: a conflict (its text "pf already redirects port 53") or a
// tool or file error.
struct PFApplyError {
    Error error;
    std::optional<PFConflict> conflict;
};
using PFApplyResult = std::expected<void, PFApplyError>;

inline constexpr std::string_view kConflictText = "pf already redirects port 53";

class PFManager {
public:
    PFManager(const Tools& tools, std::filesystem::path dir, std::string anchor)
        : tools_(tools), dir_(std::move(dir)), anchor_(std::move(anchor)) {}

    // Installs "127.0.0.1:53 -> server:port" in the own anchor, or takes the
    // conflicting anchors over (their redirects then point at the server's host
    // and port); then holds pf's enable reference.
    PFApplyResult Apply(std::string_view serverIPv4, int port, bool takeover);
    // Whether the redirects in force send port 53 to the server's host and port.
    bool InSync(std::string_view serverIPv4, int port);
    // Back to idle: own anchor flushed, taken-over anchors reloaded from their
    // saved rules, the enable reference released. The first reload failure.
    Status Restore();
    // Whether files of an Apply not undone are there (the enable reference,
    // saved rules of others): what a run that crashed while on leaves.
    bool HoldsState() const;

    struct Scan {
        std::vector<PFRule> anchors;
        std::vector<std::string> main;
    };
    Scan scan(bool includeOwn);

private:
    Status update(const std::vector<PFRule>& rules, std::string_view serverIPv4, int port);
    Status backup(const std::string& anchor, const std::vector<std::string>& rules);
    Status load(const std::string& anchor, const std::vector<std::string>& rules, bool translationOnly);
    Status enable();
    std::vector<std::string> natRules(const std::string& anchor);
    std::vector<std::string> subAnchors(const std::string& anchor);
    void walk(const std::string& anchor, int depth, bool includeOwn, std::vector<PFRule>& out);

    const Tools& tools_;
    const std::filesystem::path dir_;
    const std::string anchor_;
};

// The tool output's lines, trimmed, without empty ones and ALTQ notices.
std::vector<std::string> pfLines(std::string_view output);
bool isPort53Redirect(std::string_view rule);
// A port-53 redirect with its target replaced by host and port, and whether
// it changed.
std::pair<std::string, bool> retarget(std::string_view rule, std::string_view host, int port);
// An anchor path as a file name segment ("/" is "%2F") and back.
std::string escapeSegment(std::string_view s);
std::optional<std::string> unescapeSegment(std::string_view s);

}  // namespace wardlet::sysdns
