// Fuzz target over the macOS layer's text parsers: the first byte picks what
// the rest is read as (a scutil --dns report, a resolver(5) file, the outputs
// of networksetup and route, a pfctl listing); the parsers return what they
// could read, and what they return keeps its promised form.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "sysdns/network_services.hpp"
#include "sysdns/pf_manager.hpp"
#include "sysdns/pf_redirect.hpp"
#include "sysdns/resolver_config.hpp"
#include "testing/fuzz_check.hpp"

namespace {

using namespace wardlet;
using testing::fuzzCheck;

// Every address canonical (formatting it again changes nothing) and listed once.
void checkAddresses(const std::vector<std::string>& addrs) {
    std::set<std::string> seen;
    for (const auto& a : addrs) {
        auto [again, ok] = sysdns::formatResolverAddr(a, "53");
        fuzzCheck(ok && again == a);
        fuzzCheck(seen.insert(a).second);
    }
}

void checkDomains(const sysdns::DomainResolvers& m) {
    for (const auto& [domain, addrs] : m) {
        fuzzCheck(!domain.empty() && sysdns::normDomain(domain) == domain);
        fuzzCheck(!addrs.empty());
        checkAddresses(addrs);
    }
}

void scutilReport(std::string_view text) {
    std::set<std::string> seen;
    for (const auto& s : sysdns::parseScutilDNS(text)) {
        fuzzCheck(!s.empty() && s != "::1" && !s.starts_with("127."));
        fuzzCheck(seen.insert(s).second);
    }
    checkDomains(sysdns::parseScutilDomainDNS(text));
}

void resolverFile(std::string_view text) {
    auto [domain, addrs] = sysdns::parseResolverFile("corp.example", text);
    fuzzCheck(domain.empty() == addrs.empty());
    if (!domain.empty()) fuzzCheck(sysdns::normDomain(domain) == domain);
    checkAddresses(addrs);
}

// The tools answer with the input wherever a parser reads them.
void toolOutputs(std::string_view text) {
    platform::fake::State state = platform::fake::TypicalMac();
    for (const char* call : {"networksetup -listallnetworkservices", "networksetup -getdnsservers Wi-Fi",
                             "networksetup -listallhardwareports", "route -n get default"})
        state.outputs[call] = std::string(text);
    platform::fake::FakeMacTools tools("/", std::move(state));
    sysdns::Tools run(tools, "/");
    sysdns::NetworkServices services(run);
    if (auto names = services.services()) {
        for (const auto& n : *names) fuzzCheck(!n.empty() && base::trim(n) == n && !n.starts_with('*'));
    }
    if (auto servers = services.current("Wi-Fi")) {
        for (const auto& s : *servers) fuzzCheck(base::parseIP(s.substr(0, s.find('%'))).has_value());
    }
    if (auto primary = services.PrimaryService()) fuzzCheck(!primary->empty());
}

void pfListing(std::string_view text) {
    for (const auto& line : sysdns::pfLines(text)) {
        fuzzCheck(!line.empty() && base::trim(line) == line && !line.starts_with("ALTQ"));
        auto [rule, changed] = sysdns::retarget(line, "192.0.2.1", 53);
        if (!changed) fuzzCheck(rule == line);
        if (changed) fuzzCheck(sysdns::isPort53Redirect(line) && rule.find("192.0.2.1") != std::string::npos);
    }
    (void)sysdns::listsRedirectTo(text, 53);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: scutilReport(text); break;
        case 1: resolverFile(text); break;
        case 2: toolOutputs(text); break;
        default: pfListing(text); break;
    }
    return 0;
}
