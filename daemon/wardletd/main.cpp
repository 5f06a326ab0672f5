// wardletd: the daemon's entry.
//
// Start-up stages and how each one ends the process on failure:
//   1. Configuration (loadConfig): flags over WARDLET_ environment defaults,
//      then config.json, then the mode and the checks. A command-line syntax
//      error prints the parser's message and the usage listing and exits 2;
//      -h / -help prints the listing and exits 0; every other configuration
//      error is one log line and exit status 1, before anything is opened or
//      changed (the -advertise check included).
//   2. The relay role (-relay) or the DNS service (daemon.hpp says how each of
//      its stages fails). SIGINT or SIGTERM stops it in order; later signals
//      are ignored until it has stopped.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/alloc_policy.hpp"
#include "base/file_limit.hpp"
#include "base/log.hpp"
#include "platform/change_watch.hpp"
#include "platform/command_runner.hpp"
#include "platform/inotify_source.hpp"
#include "platform/dnssd_announcer.hpp"
#include "platform/net_interfaces.hpp"
#include "relay/run.hpp"
#include "sysdns/integration.hpp"
#include "sysdns/mac_integration.hpp"
#include "sysdns/tools.hpp"
#include "wardletd/config.hpp"
#include "wardletd/daemon.hpp"
#include "wardletd/derived.hpp"
#include "wardletd/relay_probe.hpp"

namespace {

using namespace wardlet;

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// SIGINT and SIGTERM are taken by one thread with sigtimedwait, so no handler
// runs inside another thread's work; blocked before any other thread starts,
// every thread inherits the mask.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

std::jthread watchSignals(std::stop_source root) {
    return std::jthread([root](std::stop_token done) mutable {
        const sigset_t set = stopSignals();
        const timespec tick{0, 100'000'000};
        while (!done.stop_requested()) {
            if (::sigtimedwait(&set, nullptr, &tick) > 0) root.request_stop();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    base::setAllocationPolicy();
    base::raiseFileLimit();
    const sigset_t signals = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    wardletd::Inputs in;
    in.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    in.env = wardletd::processEnv();
    in.euid = ::geteuid();
    in.hostName = hostName();
    in.log = base::logLine;

    auto config = wardletd::loadConfig(in);
    if (!config) {
        const auto& exit = config.error();
        if (exit.status == 1)
            base::logLine(exit.message);
        else
            std::fputs(exit.message.c_str(), stderr);
        return exit.status;
    }
    wardletd::Derived derived = wardletd::derive(*config);

    std::stop_source root;
    if (config->flags.relay) {
        auto probe = wardletd::relayProbe(in.env);
        if (!probe) {
            base::logLine(probe.error().message());
            return 1;
        }
        auto signalWatch = watchSignals(root);
        // Nothing of the filtering daemon is built for the relay role.
        platform::SystemInterfaceProvider interfaces;
        platform::ProcessRunner runner;
        relay::System sys{.runner = runner, .root = platform::SystemRoot(), .interfaces = interfaces, .get = {}, .resolve = {}};
        relay::Config cfg{.Data = config->flags.data,
                          .DNS = config->flags.relayDNS,
                          .Control = config->flags.relayControl,
                          .Fallback = derived.relayFallbacks,
                          .Probe = *probe};
        if (auto st = relay::Run(root.get_token(), cfg, sys); !st) {
            base::logf("relay: {}", st.error().message());
            return 1;
        }
        return 0;
    }
    if (auto message = wardletd::advertiseError(*config, derived)) {
        base::logLine(*message);
        return 1;
    }

    auto signalWatch = watchSignals(root);
    platform::SystemInterfaceProvider interfaces;
    platform::ProcessRunner runner;
    const auto systemRoot = platform::SystemRoot();
    std::unique_ptr<sysdns::Integration> network;
    if (sysdns::ToolsPresent(systemRoot))
        network = std::make_unique<sysdns::MacIntegration>(sysdns::MacIntegration::Config{
            .runner = runner, .interfaces = interfaces, .root = systemRoot, .dataDir = config->flags.data});
    else
        network = std::make_unique<sysdns::UnsupportedIntegration>(systemRoot.string());
    platform::DnssdAnnouncer announcer({.onError = [](const Error& e) { base::logf("bonjour: {}", e.message()); }});
    wardletd::System system{
        .network = *network,
        .interfaces = interfaces,
        .announcer = announcer,
        .root = systemRoot.string(),
        .watchResolvers =
            [dir = platform::UnderRoot(systemRoot, "/etc/resolver")](std::stop_token stop, std::function<void()> changed) {
                platform::InotifySource source(true);
                platform::WatchDirectory(stop, source, {.dir = dir}, changed);
            },
    };
    return wardletd::runServer(*config, derived, root, system);
}
