/*
 * Applies a requested network change in an order that depends on whether DNS is being pointed
 * here, and supplies the integration that refuses changes on systems without the tools.
 */
#include "sysdns/integration.hpp"

#include <system_error>

namespace wardlet::sysdns {

Error ErrNotSupported() { return Error("not supported on this system"); }

Status UnsupportedIntegration::EnablePF(int, std::string_view) { return fail(ErrNotSupported()); }

// Nothing was ever enabled here, so there is nothing to remove.
Status UnsupportedIntegration::DisablePF() { return {}; }

Status UnsupportedIntegration::CheckRedirect(std::string_view) { return fail(ErrNotSupported()); }

bool UnsupportedIntegration::HasBackup(const std::filesystem::path& dataDir) {
    std::error_code ec;
    // The error_code overload does not throw on a failed lookup; the answer is then false.
    return std::filesystem::exists(dataDir / kBackupFile, ec);
}

Status UnsupportedIntegration::Apply(const std::filesystem::path&) { return fail(ErrNotSupported()); }

Status UnsupportedIntegration::Restore(const std::filesystem::path&) { return fail(ErrNotSupported()); }

ResolverList UnsupportedIntegration::ReadSystemResolvers() { return ReadResolvConf(root_); }

Status ApplyNetwork(Integration& sys, const model::NetworkReq& req, const std::filesystem::path& dataDir, int pfPort) {
    const std::string lanIf = req.LanIf.value_or("");
    std::string errors;
    // Collects failures instead of returning, so one step's error does not hide the other's.
    auto note = [&](const Status& st) {
        if (st) return true;
        errors += (errors.empty() ? "" : "\n") + st.error().message();
        return false;
    };
    if (req.PF && *req.PF) {
        if (auto st = sys.CheckRedirect(lanIf); !st) return st;
    }
    // Both steps dereference their optional, so callers test it first.
    auto pfStep = [&] { return *req.PF ? sys.EnablePF(pfPort, lanIf) : sys.DisablePF(); };
    auto dnsStep = [&] { return *req.SysDNS ? sys.Apply(dataDir) : sys.Restore(dataDir); };
    if (req.SysDNS && *req.SysDNS) {
        // If the redirect fails, DNS is left alone, since it would point at a port nobody serves.
        if (!req.PF || note(pfStep())) note(dnsStep());
    } else {
        // Here a failed DNS step does not stop the pf step.
        if (req.SysDNS) note(dnsStep());
        if (req.PF) note(pfStep());
    }
    if (errors.empty()) return {};
    return fail(std::move(errors));
}

}  // namespace wardlet::sysdns
