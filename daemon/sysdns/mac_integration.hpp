#pragma once

// The integration on a Mac: network-service DNS through networksetup, the pf
// redirect through pfctl, resolvers from scutil and /etc/resolver, every tool
// by its path under the system root through one command runner.

#include <atomic>
#include <filesystem>

#include "platform/command_runner.hpp"
#include "platform/net_interfaces.hpp"
#include "sysdns/integration.hpp"
#include "sysdns/network_services.hpp"
#include "sysdns/pf_redirect.hpp"
#include "sysdns/tools.hpp"

namespace wardlet::sysdns {

class MacIntegration final : public Integration {
public:
    struct Config {
        platform::CommandRunner& runner;
        const platform::InterfaceProvider& interfaces;
        std::filesystem::path root = "/";
        std::filesystem::path dataDir;  // where pf's enable reference is kept
    };
    explicit MacIntegration(const Config& cfg);

    Status EnablePF(int port, std::string_view lanIf) override;
    Status DisablePF() override;
    Status CheckRedirect(std::string_view lanIf) override;
    bool HasBackup(const std::filesystem::path& dataDir) override { return services_.HasBackup(dataDir); }
    Status Apply(const std::filesystem::path& dataDir) override;
    Status Restore(const std::filesystem::path& dataDir) override;
    Status ApplyPrimary(const std::filesystem::path& dataDir);
    bool PFRuleActive(int port) override { return pf_.PFRuleActive(port); }
    bool PFEnabled() override { return pfEnabled_.load(); }
    bool PFLeftOver() override { return pf_.LeftOver(); }
    bool SysDNSWanted() override { return wanted_.load(); }
    ResolverList ReadSystemResolvers() override;
    DomainResolvers ReadDomainResolvers() override;

private:
    const platform::InterfaceProvider& interfaces_;
    Tools tools_;
    NetworkServices services_;
    PFRedirect pf_;
    std::atomic<bool> pfEnabled_{false};
    std::atomic<bool> wanted_{false};
};

}  // namespace wardlet::sysdns
