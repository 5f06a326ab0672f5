#pragma once

// The machine's DNS routing as the API changes and reports it (the pf
// redirect and the network services' DNS servers), and the periodic re-apply
// that keeps the services pointed here while that is wanted. Both go through
// the daemon's one sysdns integration, one change at a time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "model/network.hpp"
#include "sysdns/integration.hpp"

namespace wardlet::api {

class NetworkControl {
public:
    virtual ~NetworkControl() = default;
    // Switches the pf redirect and the network-service DNS as the request's
    // present fields ask ("pf", "sysdns", "lan_if").
    virtual Status ApplyNetwork(const model::NetworkReq& req, const std::filesystem::path& dataDir, int pfPort) = 0;
    // Whether a redirect rule to port is loaded.
    virtual bool PFRuleActive(int port) = 0;
};

class SystemNetwork final : public NetworkControl {
public:
    static constexpr auto kReapplyEvery = std::chrono::seconds(30);

    struct Config {
        sysdns::Integration& System;
        // Whether the daemon answers DNS on 127.0.0.1 at port, where a pf
        // redirect sends port 53.
        std::function<bool(int port)> ServesLoopback;
        const base::Clock& Clock = base::systemClock();
    };
    explicit SystemNetwork(Config c) : c_(std::move(c)), next_(c_.Clock.Now() + kReapplyEvery) {}

    // Refuses a redirect to a port nobody serves before anything changes.
    Status ApplyNetwork(const model::NetworkReq& req, const std::filesystem::path& dataDir, int pfPort) override;
    bool PFRuleActive(int port) override { return c_.System.PFRuleActive(port); }

    // Called often (every second): once 30 s have passed since the last
    // re-apply, points the network services here again if network-service
    // DNS is still wanted, so another program's change does not last. A
    // change of the API in flight finishes first and its choice holds.
    void ReapplyDue(const std::filesystem::path& dataDir);

    // Waits for a change in flight; later changes fail. Shutdown then undoes
    // what is on, whoever turned it on.
    void Close();

private:
    const Config c_;
    std::mutex mu_;  // one change at a time
    base::Clock::time_point next_;
    bool closed_ = false;
};

}  // namespace wardlet::api
