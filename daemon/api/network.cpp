/*
 * Holds one mutex through each whole system change, so an API request, the periodic re-apply and
 * shutdown never interleave, and a call that comes after Close finds closed_ set and changes
 * nothing.
 */
#include "api/network.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace wardlet::api {

Status SystemNetwork::ApplyNetwork(const model::NetworkReq& req, const std::filesystem::path& dataDir, int pfPort) {
    std::lock_guard lock(mu_);
    if (closed_) return fail("shutting down");
    // Switching pf off skips this check.
    if (req.PF && *req.PF && !c_.ServesLoopback(pfPort)) {
        // A system that cannot redirect at all says so first.
        if (auto st = c_.System.CheckRedirect(req.LanIf.value_or("")); !st) return st;
        return fail(fmt::format("DNS is not served on 127.0.0.1:{}", pfPort));
    }
    return sysdns::ApplyNetwork(c_.System, req, dataDir, pfPort);
}

void SystemNetwork::ReapplyDue(const std::filesystem::path& dataDir) {
    std::lock_guard lock(mu_);
    const auto now = c_.Clock.Now();
    if (closed_ || now < next_) return;
    // Moved on before the attempt, so a failed or unwanted re-apply also waits 30 s.
    next_ = now + kReapplyEvery;
    if (!c_.System.SysDNSWanted()) return;
    if (auto st = c_.System.Apply(dataDir); !st) base::logf("sysdns apply: {}", st.error().message());
}

void SystemNetwork::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

}  // namespace wardlet::api
