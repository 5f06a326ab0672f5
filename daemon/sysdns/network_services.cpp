#include "sysdns/network_services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "sysdns/atomic_file.hpp"
#include "sysdns/integration.hpp"

namespace wardlet::sysdns {
namespace {

constexpr std::size_t kMaxBackup = 1 << 20;
const std::vector<std::string> kPointed{"127.0.0.1"};

std::vector<std::string> lineList(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> wordList(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

Result<Backup> loadBackup(const std::filesystem::path& dataDir) {
    auto path = dataDir / kBackupFile;
    // Only a missing file means an empty backup. Other access errors go on to the read, which
    // reports them, so that a file that is there is not taken for none and written over.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return Backup{};
    auto text = readSmallFile(path, kMaxBackup);
    if (!text) return fail(text.error());
    auto undecodable = [&](std::string_view why) {
        return fail(fmt::format("{}: cannot decode ({}); left in place, restore the services by hand and remove it",
                                path.string(), why));
    };
    auto j = base::parseJson(*text);
    if (!j) return undecodable(j.error().message());
    if (!j->is_object()) return undecodable("not an object");
    Backup b;
    for (const auto& [name, list] : j->items()) {
        // The entry is made before the null check, so a null in the file becomes a service with an
        // empty list, not a service left out.
        auto& servers = b[name];
        if (list.is_null()) continue;
        if (!list.is_array()) return undecodable("a service's servers are no list");
        for (const auto& s : list) {
            if (!s.is_string()) return undecodable("a server is no text");
            servers.push_back(s.get<std::string>());
        }
    }
    return b;
}

Status saveBackup(const std::filesystem::path& dataDir, const Backup& backup) {
    base::Json j = base::Json::object();
    // The counterpart of loadBackup: an empty list is written as null, meaning that the service
    // had no servers of its own.
    for (const auto& [name, servers] : backup) j[name] = servers.empty() ? base::Json(nullptr) : base::Json(servers);
    return writeKeepingMode(dataDir / kBackupFile, base::dumpJson(j, 2), 0600);
}

Result<std::vector<std::string>> NetworkServices::services() const {
    auto out = tools_.Run(kNetworksetup, {"-listallnetworkservices"});
    if (!out) return fail(out.error());
    auto all = lineList(*out);
    std::vector<std::string> names;
    // Starts at 1 because the first line of the report is a note about the asterisk, not a
    // service.
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::string_view l = base::trim(all[i]);
        // An asterisk in front marks a disabled service, which is left alone.
        if (l.empty() || all[i].starts_with('*')) continue;
        names.emplace_back(l);
    }
    return names;
}

Result<std::vector<std::string>> NetworkServices::current(const std::string& service) const {
    auto out = tools_.Run(kNetworksetup, {"-getdnsservers", service});
    if (!out) return fail(out.error());
    std::string_view text = base::trim(*out);
    // networksetup answers with a sentence when no servers are set; that is a valid empty list,
    // not an error.
    if (text.find("aren't any") != std::string_view::npos) return std::vector<std::string>{};
    auto servers = wordList(text);
    // Only addresses are ever recorded or set back: anything else is a
    // message of the tool, not a server list.
    for (const auto& s : servers) {
        // A zone suffix is cut off for the check only: fe80::1%en0 is parsed as fe80::1 but
        // returned whole. Without a % the find gives npos and the whole word is parsed.
        if (!base::parseIP(s.substr(0, s.find('%'))))
            return fail(fmt::format("networksetup -getdnsservers {}: not an IP address: {}", service, base::quote(s)));
    }
    return servers;
}

Status NetworkServices::set(const std::string& service, const std::vector<std::string>& servers) const {
    std::vector<std::string> args{"-setdnsservers", service};
    // networksetup takes the word Empty to clear the list, so the service uses the servers of its
    // network again.
    if (servers.empty())
        args.emplace_back("Empty");
    else
        args.insert(args.end(), servers.begin(), servers.end());
    if (auto out = tools_.Run(kNetworksetup, std::move(args)); !out)
        return fail(fmt::format("networksetup {}: {}", service, out.error().message()));
    return {};
}

void NetworkServices::flush() const {
    (void)tools_.Run(kDscacheutil, {"-flushcache"});  // a stale cache is no failure of the change
    (void)tools_.Run(kKillall, {"-HUP", "mDNSResponder"});
}

// Goes from route to interface to port name: "interface: en0" in the route report gives en0, and
// in the port list "Device: en0" under "Hardware Port: Wi-Fi" gives Wi-Fi. The port name is then
// used as the service name. Takes no lock, as ApplyPrimary calls it with mu_ held.
Result<std::string> NetworkServices::PrimaryService() const {
    auto route = tools_.Run(kRoute, {"-n", "get", "default"});
    if (!route) return fail(route.error());
    std::string iface;
    for (const auto& l : lineList(*route)) {
        auto w = wordList(l);
        if (w.size() == 2 && w[0] == "interface:") iface = w[1];
    }
    if (iface.empty()) return fail("route -n get default: no interface in the report");
    auto ports = tools_.Run(kNetworksetup, {"-listallhardwareports"});
    if (!ports) return fail(ports.error());
    std::string port;
    for (const auto& raw : lineList(*ports)) {
        std::string_view l = base::trim(raw);
        if (l.starts_with("Hardware Port:")) {
            // Remembered until the Device line that follows it; the name may hold spaces, so it is
            // cut out by its prefix and not split into words.
            port = std::string(base::trim(l.substr(std::string_view("Hardware Port:").size())));
            continue;
        }
        auto w = wordList(l);
        if (w.size() == 2 && w[0] == "Device:" && w[1] == iface && !port.empty()) return port;
    }
    return fail(fmt::format("no network service for interface {}", base::quote(iface)));
}

bool NetworkServices::HasBackup(const std::filesystem::path& dataDir) {
    std::lock_guard lock(mu_);
    return ::access((dataDir / kBackupFile).c_str(), F_OK) == 0;
}

// Call with mu_ held. It can be run again and again: pointed services are passed over, and a
// service that was changed in between is pointed again. An unreadable service is skipped, but a
// failed save or set ends the run.
Status NetworkServices::apply(const std::filesystem::path& dataDir) {
    auto names = services();
    if (!names) return fail(names.error());
    auto backup = loadBackup(dataDir);
    if (!backup) return fail(backup.error());
    bool changed = false;
    for (const auto& name : *names) {
        auto now = current(name);
        if (!now) {
            noteSkipped(name, now.error().message());
            continue;
        }
        // Forgets the old reason, so a service that fails again after a good read is logged again.
        skipped_.erase(name);
        if (*now == kPointed) continue;
        // try_emplace keeps an existing record, so servers set by the user between two runs do not
        // replace those from before the first change. The save comes before the set: after a stop
        // in between, the old servers are still on disk.
        if (backup->try_emplace(name, *now).second) {
            if (auto st = saveBackup(dataDir, *backup); !st) return st;
        }
        if (auto st = set(name, kPointed); !st) return st;
        changed = true;
    }
    if (changed) flush();
    return {};
}

void NetworkServices::noteSkipped(const std::string& service, const std::string& why) {
    auto [it, added] = skipped_.try_emplace(service, why);
    if (!added && it->second == why) return;  // said already; the re-apply every 30 s repeats it
    it->second = why;
    base::logf("sysdns: service {} left as it is: {}", base::quote(service), why);
}

Status NetworkServices::Apply(const std::filesystem::path& dataDir) {
    std::lock_guard lock(mu_);
    return apply(dataDir);
}

Status NetworkServices::Restore(const std::filesystem::path& dataDir) {
    std::lock_guard lock(mu_);
    auto backup = loadBackup(dataDir);
    if (!backup) return fail(backup.error());
    Status first;
    for (const auto& [name, servers] : *backup) {
        // A failure does not end the loop; the other services are still put back and the first
        // error is the one returned.
        if (auto st = set(name, servers); !st && first) first = st;
    }
    // Any failure keeps the whole file, so a later Restore can try again; setting a service that
    // is already back does no harm to its servers.
    if (first) ::unlink((dataDir / kBackupFile).c_str());
    flush();
    return first;
}

Status NetworkServices::ApplyPrimary(const std::filesystem::path& dataDir) {
    std::lock_guard lock(mu_);
    auto primary = PrimaryService();
    if (!primary) return apply(dataDir);
    auto backup = loadBackup(dataDir);
    if (!backup) return fail(backup.error());
    bool restored = false;
    for (auto it = backup->begin(); it != backup->end();) {
        // An entry is dropped only when its set worked; one that failed stays in the backup for a
        // later try.
        if (it->first != *primary && set(it->first, it->second)) {
            it = backup->erase(it);
            restored = true;
        } else {
            ++it;
        }
    }
    auto now = current(*primary);
    if (!now) return fail(now.error());
    if (*now == kPointed) {
        // Primary already pointed and no other put back: the file is unchanged, so neither a write
        // nor a flush is needed.
        if (!restored) return {};
        (void)saveBackup(dataDir, *backup);  // entries left over are put back by a later Restore
        flush();
        return {};
    }
    // As in apply, an older record of this service wins and is on disk before the service is
    // changed.
    backup->try_emplace(*primary, *now);
    if (auto st = saveBackup(dataDir, *backup); !st) return st;
    if (auto st = set(*primary, kPointed); !st) return st;
    flush();
    return {};
}

}  // namespace wardlet::sysdns
