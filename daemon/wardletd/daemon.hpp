#pragma once

// The running daemon: every component built once, in start-up order, shared
// by reference, and stopped in the shutdown order.
//
// What each stage does on failure:
//   building   one log line, exit status 1. Before exiting, whatever this run
//              changed of the machine (the pf redirect, network-service DNS)
//              is undone and every task already started is stopped, so a
//              failed start never leaves the machine's DNS pointing at a dead
//              port or a half-written query log.
//   serving    failures are logged and survived; a failure of the API's HTTP
//              listener shuts the daemon down in order with exit status 1.
//   stopping   best effort, bounded: every accepted query-log record is
//              written before the databases close.

#include <stop_token>
#include <string>

#include "platform/dnssd.hpp"
#include "platform/net_interfaces.hpp"
#include "sysdns/integration.hpp"
#include "wardletd/config.hpp"
#include "wardletd/derived.hpp"

namespace wardlet::wardletd {

// What start-up reaches of the machine beyond sockets and files; tests and
// other platforms put their own in.
struct System {
    sysdns::Integration& network;
    const platform::InterfaceProvider& interfaces;
    platform::ServiceAnnouncer& announcer;
    std::string root = "/";  // where /etc lives
    // Follows resolver-configuration and network changes for the per-domain
    // resolver cache; empty: only its lifetime re-reads.
    sysdns::DomainCache::Watcher watchResolvers;
};

// Runs the daemon until root is stopped (SIGINT, SIGTERM); the exit status.
int runServer(const Config& config, const Derived& derived, std::stop_source& root, System& system);

}  // namespace wardlet::wardletd
