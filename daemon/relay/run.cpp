/*
 * Runs the relay from start to stop on the caller's thread: it reads the saved state, builds the
 * relay, serves the control API, resumes the saved activation and polls on a second thread. What
 * can stop it from serving is done first and returned as an error; a failed activation is not, and
 * the control API stays up to report it. On stop the steps are undone in an order that keeps DNS
 * from being switched on again.
 */
#include "relay/run.hpp"

#include <thread>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/stop_wait.hpp"
#include "dns/upstream_exchange.hpp"
#include "net/http_server.hpp"
#include "relay/control_api.hpp"
#include "secret/secret.hpp"
#include "sysdns/tools.hpp"

namespace wardlet::relay {

using namespace std::chrono_literals;

Status Run(std::stop_token stop, const Config& cfg, const System& sys) {
    const std::filesystem::path data = cfg.Data;
    if (auto st = base::makeDirs(data, 0755); !st) return st;
    Saved saved = loadSaved(data);
    auto token = secret::Load(data / "relay.token", 0640, "admin");
    if (!token) return fail(token.error());
    base::Json info = {{"control", cfg.Control}};
    (void)base::writeFileAtomic(data / "relay.info", base::dumpJson(info), 0644);  // the app then cannot find us

    sysdns::Tools tools(sys.runner, sys.root);
    sysdns::NetworkServices services(tools);
    sysdns::PFManager pf(tools, data, "com.apple/com.local.dunmarrow");
    dns::UpstreamExchange exchange;
    Relay relay(cfg,
                Deps{.services = services,
                     .pf = pf,
                     .interfaces = sys.interfaces,
                     .exchange = exchange,
                     .get = sys.get ? sys.get : curlGetter(),
                     .resolve = sys.resolve ? sys.resolve : systemResolver(),
                     .clock = base::systemClock()},
                std::move(saved));

    // Must come before the control API starts, so that whoever reads a status already finds the
    // machine restored.
    if (!relay.saved().Enabled) relay.undoLeftovers();

    net::HttpServer http(net::HttpServer::Config{
        .address = cfg.Control,
        .handler = ControlHandler(relay, *token),
        .headerTimeout = 10s,
        .bodyTimeout = 0ms,
        .idleTimeout = 0ms,
        .OnServeError = [](const Error& e) { base::logf("relay control: {}", e.message()); },
    });
    if (auto st = http.Start(); !st) return fail(fmt::format("relay control API on {}: {}", cfg.Control, st.error().message()));
    base::logf("relay: control API on http://{} (DNS listener starts when DNS is switched on)", cfg.Control);

    Saved now = relay.saved();
    // The discovery record is read again before the activation, which then works with the server's
    // current port.
    if (!now.API.empty()) relay.refresh(now.API);
    if (now.Enabled) (void)relay.activateWith(false);  // recorded in the status's error

    std::jthread poll([&relay](std::stop_token done) {
        // SleepFor gives false as soon as a stop is requested, which ends the loop without waiting
        // out the 5 s.
        for (int tick = 1; base::SleepFor(done, 5s); ++tick) relay.pollTick(tick);
    });
    base::WaitForStop(stop);
    poll.request_stop();
    // Joined before deactivate, because a tick still running could activate again and leave the
    // system's DNS pointing at a relay that has gone.
    poll.join();
    relay.deactivate();
    http.Shutdown(2s);
    return {};
}

}  // namespace wardlet::relay
