#pragma once

// The relay role on a client Mac: forwards the Mac's DNS to the filtering
// server the user chose, by a local forwarder or a pf redirect, points the
// primary network service here while on, and answers through fallback
// resolvers while the server is down. Driven by the companion app over the
// control API (control_api.hpp).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "dns/exchanger.hpp"
#include "dns/serve.hpp"
#include "dns/server.hpp"
#include "platform/net_interfaces.hpp"
#include "relay/discovery.hpp"
#include "sysdns/network_services.hpp"
#include "sysdns/pf_manager.hpp"

namespace wardlet::relay {

struct Config {
    std::string Data;
    std::string DNS = "127.0.0.1:53";
    std::string Control = "127.0.0.1:8053";
    std::vector<std::string> Fallback;
    // Where a pf redirect is checked from: queries sent here must reach the server.
    std::string Probe = "127.0.0.1:53";
};

// The persistent part of the state ("relay.json").
struct Saved {
    std::string API;
    bool Enabled = false;
    std::string Mode;  // "", "auto", "relay" or "pf"
    bool Takeover = false;
};

// What the relay reaches beyond its own state; tests put fakes in.
struct Deps {
    sysdns::NetworkServices& services;
    sysdns::PFManager& pf;
    const platform::InterfaceProvider& interfaces;
    dns::Exchanger& exchange;
    HttpGetter get;
    HostResolver resolve;
    const base::Clock& clock = base::systemClock();
};

// What an activation failure carries: the conflict of a pf takeover question.
struct ActivateError {
    Error error;
    std::optional<sysdns::PFConflict> conflict;
};
using ActivateResult = std::expected<void, ActivateError>;

class Relay final : public dns::QueryHandler {
public:
    Relay(Config cfg, Deps deps, Saved saved);
    ~Relay() override;

    // Chooses the method, activates it and points the primary service here.
    ActivateResult activateWith(bool takeover);
    // Back to off: network services and pf restored, forwarder stopped.
    void deactivate();
    // At start with DNS off: what a run that ended without deactivating (a
    // crash) left pointing here is undone, and logged.
    void undoLeftovers();
    // Re-reads the server's discovery record.
    void refresh(const std::string& api);
    // One tick of the 5 s poll loop (tick counts from 1).
    void pollTick(int tick);

    // The forwarder's handler.
    void ServeDNS(dns::ResponseWriter& w, std::span<const std::uint8_t> msg, const dns::wire::Info& info) override;

    // The status object's fields, in sorted key order.
    std::string StatusJSON() const;
    Saved saved() const;
    std::string remote() const;
    // The forwarder's port while it listens (0 otherwise); cfg.DNS may ask for any.
    std::uint16_t ForwarderPort() const;
    // The control API's changes of the saved state (each saved to relay.json).
    // Discovers the server behind api and makes it the target; the error
    // texts the control API answers with 502.
    Status discoverTarget(const std::string& api);
    void setMode(const std::string& mode);
    void setEnabled(bool enabled, bool takeoverGranted);

private:
    // What one activation changed, for taking it back when a later step fails.
    struct Steps {
        bool startedForwarder = false;
        bool loadedPF = false;
    };
    ActivateResult activateRelay(Steps& done);
    ActivateResult activatePF(const std::string& server, bool takeover, Steps& done);
    void undo(const Steps& done, const std::string& before);
    void stopListener();
    void setActive(std::string method);
    void setErr(const std::string& text);
    bool isLocal(const std::string& host) const;
    Status probeRedirect(const std::string& server);
    void save() const;
    std::optional<dns::wire::Bytes> exchangeNow(const dns::wire::Bytes& msg, const std::string& address,
                                                std::chrono::milliseconds timeout);
    boost::asio::awaitable<std::optional<dns::wire::Bytes>> resolve(dns::wire::Bytes msg);
    boost::asio::awaitable<void> forward(std::unique_ptr<dns::ResponseWriter> w, dns::wire::Bytes msg,
                                         dns::wire::Info info);

    const Config cfg_;
    Deps deps_;
    std::mutex amu_;  // activation and deactivation, one at a time
    std::optional<base::Clock::time_point> lastPF_;
    std::string pfServer_;  // the server of the last pf check
    mutable std::shared_mutex mu_;
    Saved st_;
    std::string remote_, name_;
    std::unique_ptr<dns::Server> srv_;
    std::string active_, lastErr_;
    std::atomic<std::int64_t> downUntil_{0};
    std::atomic<bool> up_{false};
    std::atomic<bool> fallback_{false};
};

// relay.json's text and back (a missing or invalid file: nothing saved).
std::string encodeSaved(const Saved& s);
Saved loadSaved(const std::filesystem::path& dataDir);

}  // namespace wardlet::relay
