#pragma once

// What start-up and shutdown change of the machine's network set-up: the pf
// redirect of port 53 and the network services' DNS servers, with the backup
// that lets a later start put the user's own servers back; and where the
// machine's own resolvers are read from.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "model/network.hpp"
#include "sysdns/resolver_cache.hpp"

namespace wardlet::sysdns {

class Integration {
public:
    virtual ~Integration() = default;

    // Redirects TCP and UDP port 53 to port (also on lanIf's IPv4 address when
    // lanIf is not empty); on success the redirect is active.
    virtual Status EnablePF(int port, std::string_view lanIf) = 0;
    // Removes the redirect; the first failure is returned.
    virtual Status DisablePF() = 0;
    // Whether a redirect through lanIf (empty: none) can be made, checked
    // before anything is changed: a name that is no interface of this machine
    // or has no IPv4 address fails.
    virtual Status CheckRedirect(std::string_view lanIf) = 0;
    // True when a network-service DNS backup lies in the data directory.
    virtual bool HasBackup(const std::filesystem::path& dataDir) = 0;
    // Points every network service's DNS at this machine, recording the
    // previous servers first.
    virtual Status Apply(const std::filesystem::path& dataDir) = 0;
    // Puts the recorded servers back; the backup goes once all succeeded.
    virtual Status Restore(const std::filesystem::path& dataDir) = 0;

    // Whether a redirect to port is loaded (the daemon's or the relay's).
    virtual bool PFRuleActive(int port) = 0;
    // Whether this run enabled the redirect and has not removed it since,
    // whoever asked (start-up or the API): shutdown then removes it.
    virtual bool PFEnabled() = 0;
    // Whether an earlier run left a redirect behind (rules or pf's reference).
    virtual bool PFLeftOver() = 0;
    // Whether network-service DNS is wanted: the last of Apply and Restore
    // was Apply. The periodic re-apply runs only then.
    virtual bool SysDNSWanted() = 0;

    // The machine's default resolvers as "ip:53"; may run tools, so never on
    // a query thread.
    virtual ResolverList ReadSystemResolvers() = 0;
    // The machine's per-domain resolvers, likewise.
    virtual DomainResolvers ReadDomainResolvers() = 0;
};

// The name of the backup file in the data directory.
inline constexpr std::string_view kBackupFile = "dns-backup.json";

// The API's network change: the pf step and the DNS step, in the order that
// never leaves the machine's DNS pointing at a port nobody serves (pf first
// when DNS is being pointed here, DNS first otherwise); failures joined by
// line feeds. A redirect that cannot be made (CheckRedirect) fails before
// either step runs.
Status ApplyNetwork(Integration& sys, const model::NetworkReq& req, const std::filesystem::path& dataDir, int pfPort);

// For systems without the tools the integration drives: every change fails
// with "not supported on this system"; a backup is still seen, so start-up
// reports that it cannot restore it rather than ignoring it. Resolvers come
// from resolv.conf under root.
class UnsupportedIntegration final : public Integration {
public:
    explicit UnsupportedIntegration(std::string root = "/") : root_(std::move(root)) {}
    Status EnablePF(int port, std::string_view lanIf) override;
    Status DisablePF() override;
    Status CheckRedirect(std::string_view lanIf) override;
    bool HasBackup(const std::filesystem::path& dataDir) override;
    Status Apply(const std::filesystem::path& dataDir) override;
    Status Restore(const std::filesystem::path& dataDir) override;
    bool PFRuleActive(int) override { return false; }
    bool PFEnabled() override { return false; }
    bool PFLeftOver() override { return false; }
    bool SysDNSWanted() override { return false; }
    ResolverList ReadSystemResolvers() override;
    DomainResolvers ReadDomainResolvers() override { return {}; }

private:
    const std::string root_;
};

// The error of every change UnsupportedIntegration is asked for.
Error ErrNotSupported();

}  // namespace wardlet::sysdns
