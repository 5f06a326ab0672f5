#pragma once

// The daemon's own pf redirect of port 53: the rules of the top-level anchor
// "com.local.dunmarrow", its file under /etc/pf.anchors, the reference lines
// that hook it into /etc/pf.conf (with a one-time backup of the file), and
// pf's enable reference, kept in the data directory so that a later run
// releases what a crashed one took. One lock serialises enabling and
// disabling.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/net_interfaces.hpp"
#include "sysdns/tools.hpp"

namespace wardlet::sysdns {

inline constexpr std::string_view kAnchor = "com.local.dunmarrow";
inline constexpr std::string_view kRelayAnchor = "com.apple/com.local.dunmarrow";
inline constexpr std::string_view kAnchorFile = "/etc/pf.anchors/com.local.dunmarrow";
inline constexpr std::string_view kPfConf = "/etc/pf.conf";
inline constexpr std::string_view kPfConfBackup = "/etc/pf.conf.dunmarrow.bak";
inline constexpr std::string_view kTokenFile = "pf-redirect.token";

// The anchor file's text: with a LAN address, traffic to it (on loopback and
// on the interface) first, then loopback and the other processes' outgoing
// queries.
std::string PFRules(int port, std::string_view lanIf, std::string_view lanAddr);

// pf.conf's text with the three reference lines each placed right after its
// com.apple counterpart; none when nothing needs inserting; an error when a
// line is missing and its com.apple counterpart too.
Result<std::optional<std::string>> withAnchorRefs(std::string_view pfConf);

// Whether a pf listing holds a redirect whose target port (after "->") is
// port, compared as a whole number: 53 is not 5300.
bool listsRedirectTo(std::string_view listing, int port);

// Checks a LAN interface name: letters, digits, ".", "_", "-", and an
// interface the provider lists; its first IPv4 address.
Result<std::string> lanIPv4(const platform::InterfaceProvider& interfaces, std::string_view name);

class PFRedirect {
public:
    PFRedirect(const Tools& tools, const platform::InterfaceProvider& interfaces, std::filesystem::path dataDir)
        : tools_(tools), interfaces_(interfaces), dataDir_(std::move(dataDir)) {}

    Status EnablePF(int port, std::string_view lanIf);
    Status DisablePF();
    bool PFRuleActive(int port) const;
    // Whether something of a redirect is left: a non-empty anchor file or a
    // held enable reference.
    bool LeftOver() const;

private:
    Status ensureAnchorRefs();
    std::optional<std::string> heldToken() const;

    const Tools& tools_;
    const platform::InterfaceProvider& interfaces_;
    const std::filesystem::path dataDir_;
    std::mutex mu_;
};

}  // namespace wardlet::sysdns
