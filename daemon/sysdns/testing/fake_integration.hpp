#pragma once

// An Integration that records the changes it is asked for, in order, and
// fails those it is told to; nothing on the machine changes.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sysdns/integration.hpp"

namespace wardlet::sysdns::testing {

class FakeIntegration final : public Integration {
public:
    // Steps as "check <lanIf>", "enable <port> <lanIf>", "disable", "apply",
    // "restore"; a step named in failing fails with "<step> failed".
    std::vector<std::string> Steps() const {
        std::lock_guard lock(mu_);
        return steps_;
    }
    void Fail(std::string step) {
        std::lock_guard lock(mu_);
        failing_.insert(std::move(step));
    }
    // Ports PFRuleActive reports as redirected to, and the ports it was asked about.
    void SetActivePorts(std::set<int> ports) {
        std::lock_guard lock(mu_);
        active_ = std::move(ports);
    }
    std::vector<int> AskedPorts() const {
        std::lock_guard lock(mu_);
        return asked_;
    }

    Status EnablePF(int port, std::string_view lanIf) override {
        return step("enable " + std::to_string(port) + " " + std::string(lanIf));
    }
    Status DisablePF() override { return step("disable"); }
    Status CheckRedirect(std::string_view lanIf) override { return step("check " + std::string(lanIf)); }
    bool HasBackup(const std::filesystem::path&) override { return false; }
    Status Apply(const std::filesystem::path&) override { return step("apply"); }
    Status Restore(const std::filesystem::path&) override { return step("restore"); }
    bool PFRuleActive(int port) override {
        std::lock_guard lock(mu_);
        asked_.push_back(port);
        return active_.contains(port);
    }
    bool PFEnabled() override { return false; }
    bool PFLeftOver() override { return false; }
    bool SysDNSWanted() override { return false; }
    ResolverList ReadSystemResolvers() override { return {}; }
    DomainResolvers ReadDomainResolvers() override { return {}; }

private:
    Status step(std::string name) {
        std::lock_guard lock(mu_);
        steps_.push_back(name);
        if (failing_.contains(name)) return fail(name + " failed");
        return {};
    }

    mutable std::mutex mu_;
    std::vector<std::string> steps_;
    std::set<std::string> failing_;
    std::set<int> active_;
    std::vector<int> asked_;
};

}  // namespace wardlet::sysdns::testing
