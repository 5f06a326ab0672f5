/*
 * Turns resolver settings into address lists, from the output of scutil --dns and from the files
 * in /etc/resolver. forEachEntry splits the report into entries, and the two report parsers pick
 * from them: entries without a domain line give the default resolvers, those with one, mdns aside,
 * the per-domain resolvers. Per-domain addresses, and the list SystemResolvers returns, go through
 * formatResolverAddr, which gives one canonical spelling, so addDomainServer can find duplicates
 * by comparing text. GetDomainResolvers merges both sources, files first.
 */
#include "sysdns/resolver_config.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/file_io.hpp"
#include "base/strings.hpp"

namespace wardlet::sysdns {
namespace {

// Resolver files are a few lines; anything bigger is not one.
constexpr std::size_t kMaxResolverFile = 64 * 1024;

std::optional<int> parsePort(std::string_view s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number, so 53x is refused; an overflow shows up in ec.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 1 || v > 65535) return std::nullopt;
    return v;
}

// Carriage return counts as a blank, so files with CRLF line ends read the same. The views point
// into line, whose text must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::string_view afterColon(std::string_view line) {
    // The first colon ends the key, so an IPv6 value keeps its own colons.
    auto c = line.find(':');
    return c == std::string_view::npos ? std::string_view{} : line.substr(c + 1);
}

// One entry of the report as both parsers read it.
struct Entry {
    // Kept apart from domain because a domain line holding only dots sets this and leaves domain
    // empty; both parsers then skip the entry.
    bool hasDomain = false;
    std::string domain;
    std::string port = "53";
    bool mdns = false;
    // Raw texts, joined with a port only in finish, since the port line may come after the
    // servers.
    std::vector<std::string> servers;
};

// Walks the report's entries up to its scoped section, in order.
template <class F>
void forEachEntry(std::string_view report, F&& finish) {
    Entry e;
    for (std::string_view raw : lines(report)) {
        std::string_view line = base::trim(raw);
        if (line.starts_with("DNS configuration (for scoped queries)")) break;
        if (line.starts_with("resolver #")) {
            // When nothing precedes the first header this hands over an empty entry, from which
            // both callbacks add nothing.
            finish(e);
            e = Entry{};
        } else if (line.starts_with("domain") && line.find(':') != std::string_view::npos) {
            e.hasDomain = true;
            e.domain = normDomain(afterColon(line));
        } else if (line.starts_with("port") && line.find(':') != std::string_view::npos) {
            if (auto p = parsePort(base::trim(afterColon(line)))) e.port = std::to_string(*p);
        } else if (line.starts_with("options") && line.find(':') != std::string_view::npos) {
            const std::string options = base::toLower(afterColon(line));
            for (auto w : fields(options))
                if (w == "mdns") e.mdns = true;
        } else if (line.starts_with("nameserver[") && line.find(':') != std::string_view::npos) {
            std::string_view v = base::trim(afterColon(line));
            if (!v.empty()) e.servers.emplace_back(v);
        }
    }
    // No header follows the last entry, so it is handed over here.
    finish(e);
}

}  // namespace

std::string normDomain(std::string_view d) {
    d = base::trim(d);
    while (!d.empty() && d.front() == '.') d.remove_prefix(1);
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    return base::toLower(d);
}

bool isSelfLoopback(const base::IPAddr& ip, std::string_view zone) {
    static const auto v4 = base::parseIP("127.0.0.1");
    static const auto v6 = base::parseIP("::1");
    return ip == *v4 || (ip == *v6 && zone.empty());
}

std::pair<std::string, bool> formatResolverAddr(std::string_view text, std::string_view defaultPort) {
    text = base::trim(text);
    if (text.empty()) return {"", false};
    std::string host(text);
    std::string port(defaultPort);
    if (auto hp = base::splitHostPort(text); hp && parsePort(hp->port)) {
        host = hp->host;
        // Reprinting the number turns 053 into 53, which the loopback test below and later text
        // comparisons rely on.
        port = std::to_string(*parsePort(hp->port));
    }
    std::string zone;
    if (auto pct = host.find('%'); pct != std::string::npos) {
        zone = host.substr(pct + 1);
        host.resize(pct);
        if (zone.empty()) return {"", false};
    }
    auto ip = base::parseIP(host);
    if (!ip || (!zone.empty() && ip->isV4())) return {"", false};
    if (isSelfLoopback(*ip, zone) && port == "53") return {"", false};
    std::string canon = base::formatIP(*ip);
    if (!zone.empty()) canon += "%" + zone;
    return {base::joinHostPort(canon, port), true};
}

void addDomainServer(DomainResolvers& m, const std::string& domain, const std::string& addr) {
    auto& list = m[domain];
    if (std::find(list.begin(), list.end(), addr) == list.end()) list.push_back(addr);
}

ResolverList parseScutilDNS(std::string_view report) {
    ResolverList out;
    forEachEntry(report, [&](const Entry& e) {
        if (e.hasDomain) return;
        for (const auto& s : e.servers) {
            if (s == "::1" || s.starts_with("127.")) continue;
            // Servers go out as the report spells them, without a default port; SystemResolvers
            // adds that.
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
        }
    });
    return out;
}

DomainResolvers parseScutilDomainDNS(std::string_view report) {
    DomainResolvers out;
    forEachEntry(report, [&](const Entry& e) {
        if (e.domain.empty() || e.mdns) return;
        for (const auto& s : e.servers) {
            if (auto [addr, ok] = formatResolverAddr(s, e.port); ok) addDomainServer(out, e.domain, addr);
        }
    });
    return out;
}

std::pair<std::string, ResolverList> parseResolverFile(std::string_view fileName, std::string_view content) {
    std::string domain = normDomain(fileName);
    std::vector<std::string> servers;
    std::string port = "53";
    for (std::string_view line : lines(content)) {
        // npos is the largest value, so min picks the earlier comment sign, and with neither
        // present the whole line stays.
        line = line.substr(0, std::min(line.find('#'), line.find(';')));
        auto f = fields(line);
        if (f.size() < 2) continue;
        std::string key = base::toLower(f[0]);
        if (key == "domain") {
            if (auto d = normDomain(f[1]); !d.empty()) domain = std::move(d);
        } else if (key == "nameserver") {
            servers.emplace_back(f[1]);
        } else if (key == "port") {
            if (auto p = parsePort(f[1])) port = std::to_string(*p);
        }
    }
    if (domain.empty() || servers.empty()) return {"", {}};
    ResolverList out;
    for (const auto& s : servers) {
        auto [addr, ok] = formatResolverAddr(s, port);
        if (ok && std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
    }
    return {std::move(domain), std::move(out)};
}

DomainResolvers parseResolverDir(const std::filesystem::path& dir) {
    DomainResolvers out;
    std::error_code ec;
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path());
    // A missing directory ends here, and so does an error midway, which drops the names found so
    // far.
    if (ec) return out;
    // Directory order is unspecified. Sorting keeps the merge order stable, and DomainCache would
    // take reordered servers for a change.
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
        std::string name = p.filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (!std::filesystem::is_regular_file(p, ec)) continue;
        // O_NONBLOCK keeps open from hanging should the path have become a FIFO since the check.
        base::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) continue;
        auto text = base::readFd(fd.get(), p, kMaxResolverFile);
        if (!text || text->size() > kMaxResolverFile) continue;
        auto [domain, addrs] = parseResolverFile(name, *text);
        for (const auto& a : addrs) addDomainServer(out, domain, a);
    }
    return out;
}

ResolverList GetSystemUpstreamDNS(const Tools& tools) {
    auto report = tools.Run(kScutil, {"--dns"});
    // A failed run looks the same to callers as a report without servers.
    if (!report) return {};
    return parseScutilDNS(*report);
}

ResolverList SystemResolvers(const Tools& tools) {
    ResolverList out;
    // A server text that is no IP address never becomes a resolver.
    for (const auto& s : GetSystemUpstreamDNS(tools)) {
        if (auto [addr, ok] = formatResolverAddr(s, "53"); ok) out.push_back(std::move(addr));
    }
    return out;
}

DomainResolvers GetDomainResolvers(const Tools& tools) {
    DomainResolvers out = parseResolverDir(tools.Path("/etc/resolver"));
    // If the tool fails, the servers from the files still stand.
    if (auto report = tools.Run(kScutil, {"--dns"})) {
        for (const auto& [domain, addrs] : parseScutilDomainDNS(*report))
            for (const auto& a : addrs) addDomainServer(out, domain, a);
    }
    // A domain whose every address was dropped is no entry.
    std::erase_if(out, [](const auto& kv) { return kv.second.empty(); });
    return out;
}

}  // namespace wardlet::sysdns
