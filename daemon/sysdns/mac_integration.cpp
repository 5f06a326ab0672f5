/*
 * Passes DNS changes to services_ and redirect changes to pf_, and keeps two atomic flags that can
 * be read without waiting for a change to end. pfEnabled_ falls only after a disable that
 * succeeded, so a failed one still shows as enabled.
 */
#include "sysdns/mac_integration.hpp"

#include "sysdns/resolver_config.hpp"

namespace wardlet::sysdns {

// Members are built in declaration order: tools_ must stay ahead of services_, which keeps a
// reference to it.
MacIntegration::MacIntegration(const Config& cfg)
    : interfaces_(cfg.interfaces), tools_(cfg.runner, cfg.root), services_(tools_), pf_(tools_, cfg.interfaces, cfg.dataDir) {}

Status MacIntegration::EnablePF(int port, std::string_view lanIf) {
    // Set first: a half-done enable (anchor written, load failed) is undone
    // at shutdown like a whole one.
    pfEnabled_.store(true);
    return pf_.EnablePF(port, lanIf);
}

Status MacIntegration::DisablePF() {
    auto st = pf_.DisablePF();
    if (st) pfEnabled_.store(false);
    return st;
}

Status MacIntegration::CheckRedirect(std::string_view lanIf) {
    if (lanIf.empty()) return {};
    auto ip = lanIPv4(interfaces_, lanIf);
    if (!ip) return fail(ip.error());
    return {};
}

Status MacIntegration::Apply(const std::filesystem::path& dataDir) {
    // Set before the change and left set when it fails: SysDNSWanted reports the request, not its
    // result.
    wanted_.store(true);
    return services_.Apply(dataDir);
}

Status MacIntegration::Restore(const std::filesystem::path& dataDir) {
    wanted_.store(false);
    return services_.Restore(dataDir);
}

Status MacIntegration::ApplyPrimary(const std::filesystem::path& dataDir) { return services_.ApplyPrimary(dataDir); }

ResolverList MacIntegration::ReadSystemResolvers() { return SystemResolvers(tools_); }

DomainResolvers MacIntegration::ReadDomainResolvers() { return GetDomainResolvers(tools_); }

}  // namespace wardlet::sysdns
