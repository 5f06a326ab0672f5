#pragma once

// What the fake macOS tools model of a Mac: its network services and their
// DNS servers, the hardware ports, the default route, the resolver report,
// pf's rulesets and enable references, scripted failures and a log of every
// call. Kept as JSON so the multi-call fake executable can carry it between
// runs in a file.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wardlet::platform::fake {

struct Service {
    std::string name;
    std::string device;  // its hardware port's device; empty for none
    bool enabled = true;
    std::vector<std::string> dns;  // empty: the network's servers
};

struct Resolver {
    std::string domain;  // empty for a general resolver
    std::vector<std::string> nameservers;
    int port = 0;         // printed when not 0
    std::string options;  // e.g. "mdns"
};

// A ruleset as pf holds it: translation rules and filter rules, as loaded.
struct Ruleset {
    std::vector<std::string> nat;
    std::vector<std::string> filter;
};

struct Failure {
    int exit = 1;
    std::string out;
    std::string err;
    bool hang = false;  // never returns (the runner's time-out ends it)
};

// A launchd job the fake launchctl bootstrapped, with the process it runs.
struct Job {
    std::string plist;
    std::vector<std::string> program;  // the program and its arguments
    std::string out;                   // StandardOutPath ("" for /dev/null)
    std::string err;                   // StandardErrorPath
    int pid = 0;                       // 0: not running
};

struct State {
    std::vector<Service> services;
    std::string defaultInterface;  // empty: no default route
    bool routeWithoutInterface = false;
    std::vector<Resolver> resolvers;
    std::vector<Resolver> scoped;
    // pf: anchors by full path ("com.apple/x"); "" is the main ruleset.
    std::map<std::string, Ruleset> anchors;
    bool pfEnabled = false;
    std::vector<std::string> tokens;  // enable references held
    std::uint64_t nextToken = 1000;
    bool pfPrintsNoToken = false;
    // A call whose command line ("pfctl -E", "networksetup -setdnsservers Wi-Fi")
    // begins with a key gets that key's failure; stdout replaces a tool's
    // normal output for malformed-output tests.
    std::map<std::string, Failure> failures;
    std::map<std::string, std::string> outputs;
    std::vector<std::string> calls;
    // launchd's system domain by label, every process a fake started (the
    // only ones pkill acts on), and the installer package receipts.
    std::map<std::string, Job> jobs;
    std::vector<int> started;
    std::vector<std::string> packages;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Service, name, device, enabled, dns)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Resolver, domain, nameservers, port, options)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Ruleset, nat, filter)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Failure, exit, out, err, hang)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Job, plist, program, out, err, pid)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(State, services, defaultInterface,
                                                routeWithoutInterface, resolvers, scoped, anchors,
                                                pfEnabled, tokens, nextToken, pfPrintsNoToken,
                                                failures, outputs, calls, jobs, started, packages)

// A typical Mac: Wi-Fi on en0 with the default route, a disabled Bluetooth
// service, Thunderbolt Bridge without servers, the router as resolver, an
// mDNS "local" resolver, and the stock com.apple anchor with its children.
State TypicalMac();

// The stock /etc/pf.conf of macOS.
extern const char* const kStockPfConf;

}  // namespace wardlet::platform::fake
