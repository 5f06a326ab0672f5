/*
 * Answers command lines the way macOS's network and packet filter tools would, keeping what they
 * change in a State value. Execute is the centre: it logs the call, lets a scripted failure or
 * output pre-empt the tool, and otherwise picks a function by the executable's base name.
 * FakeMacTools::Run calls it in process under a mutex, while the multi-call executable calls it
 * between LoadState and SaveState, so both routes give the same answers. Install lays out the
 * links for that second route and writes its first state. The pf functions share the anchors map:
 * loading and flushing write it, and the listing calls read it back in pfctl's own format.
 */
#include "platform/testing/fake_mac_tools.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "platform/testing/fake_mac_jobs.hpp"

namespace wardlet::platform::fake {
namespace {

// Goes to stderr, even when pfctl succeeds. With mergeStderr it lands in front of the listing, so
// a caller that merges has to skip it.
constexpr const char* kAltq = "No ALTQ support in kernel\nALTQ related functions disabled\n";

CommandResult ok(std::string out = {}, std::string err = {}) { return {.out = std::move(out), .err = std::move(err)}; }
// Stdout comes before stderr here because networksetup reports bad names and addresses on stdout;
// the other tools pass an empty out.
CommandResult bad(int exit, std::string out, std::string err = {}) {
    return {.out = std::move(out), .err = std::move(err), .exitStatus = exit};
}

// Splits on whitespace alone: "{tcp" stays one word, so listed() expands a protocol list only when
// its braces stand apart, as in "proto { tcp udp }".
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string joinWords(const std::vector<std::string>& w) {
    std::string out;
    for (const auto& s : w) out += (out.empty() ? "" : " ") + s;
    return out;
}

// Strips one surrounding pair of quotes. The length check keeps a lone quote mark, which is both
// front and back, unchanged.
std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Leaves out untouched when the file can't be opened. An empty file still gives true with an empty
// text, so callers can tell it from a missing one.
bool readText(const std::filesystem::path& p, std::string& out) {
    std::ifstream in(p);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// --- scutil ---------------------------------------------------------------

void printResolver(std::string& out, int n, const Resolver& r) {
    out += fmt::format("resolver #{}\n", n);
    if (!r.domain.empty()) out += fmt::format("  domain   : {}\n", r.domain);
    for (std::size_t i = 0; i < r.nameservers.size(); ++i)
        out += fmt::format("  nameserver[{}] : {}\n", i, r.nameservers[i]);
    if (r.port) out += fmt::format("  port     : {}\n", r.port);
    if (!r.options.empty()) out += fmt::format("  options  : {}\n", r.options);
    out += "  flags    : Request A records, Request AAAA records\n";
    out += "  reach    : 0x00020002 (Reachable,Directly Reachable Address)\n\n";
}

CommandResult scutil(const State& s, const std::vector<std::string>& a) {
    if (a.size() != 2 || a[1] != "--dns") return bad(1, "", "usage: scutil [--dns]\n");
    std::string out = "DNS configuration\n\n";
    int n = 0;
    for (const auto& r : s.resolvers) printResolver(out, ++n, r);
    out += "DNS configuration (for scoped queries)\n\n";
    // Numbering starts again at 1, so "resolver #1" can appear twice in a report and only the
    // section heading tells the two apart.
    n = 0;
    for (const auto& r : s.scoped) printResolver(out, ++n, r);
    return ok(out);
}

// --- networksetup ---------------------------------------------------------

Service* findService(State& s, const std::string& name) {
    // The pointer leads into s.services, which is how -setdnsservers changes the service in place;
    // it lasts until that vector is resized. With duplicate names the first one wins.
    auto it = std::find_if(s.services.begin(), s.services.end(), [&](const Service& x) { return x.name == name; });
    return it == s.services.end() ? nullptr : &*it;
}

CommandResult notAService(const std::string& name) {
    return bad(4, fmt::format("{} is not a recognized network service.\n** Error: The parameters were not valid.\n", name));
}

CommandResult networksetup(State& s, const std::vector<std::string>& a) {
    if (a.size() == 2 && a[1] == "-listallnetworkservices") {
        std::string out = "An asterisk (*) denotes that a network service is disabled.\n";
        for (const auto& svc : s.services) out += (svc.enabled ? "" : "*") + svc.name + "\n";
        return ok(out);
    }
    if (a.size() == 2 && a[1] == "-listallhardwareports") {
        std::string out = "\n";
        for (const auto& svc : s.services) {
            // A service without a device has no hardware port to list. The others use their
            // service name as the port name, so the two listings can be matched by name.
            if (svc.device.empty()) continue;
            out += fmt::format("Hardware Port: {}\nDevice: {}\nEthernet Address: a4:83:e7:00:00:01\n\n", svc.name,
                               svc.device);
        }
        out += "VLAN Configurations\n===================\n";
        return ok(out);
    }
    if (a.size() == 3 && a[1] == "-getdnsservers") {
        Service* svc = findService(s, a[2]);
        if (!svc) return notAService(a[2]);
        // No servers is a sentence with exit status 0, not an empty output, so a caller must
        // recognise the text instead of reading it as an address.
        if (svc->dns.empty()) return ok(fmt::format("There aren't any DNS Servers set on {}.\n", svc->name));
        std::string out;
        for (const auto& d : svc->dns) out += d + "\n";
        return ok(out);
    }
    if (a.size() >= 4 && a[1] == "-setdnsservers") {
        Service* svc = findService(s, a[2]);
        if (!svc) return notAService(a[2]);
        std::vector<std::string> servers(a.begin() + 3, a.end());
        // The single word "Empty" clears the list, which hands the service back to the network's
        // servers. Next to other arguments it is checked as an address like the rest.
        if (servers.size() == 1 && servers[0] == "Empty") servers.clear();
        // Each address is checked before the assignment below, so one bad address leaves the
        // service's old list whole.
        for (const auto& d : servers) {
            if (!base::parseIP(d)) return bad(4, fmt::format("{} is not a valid IP address.\n** Error: The parameters were not valid.\n", d));
        }
        svc->dns = std::move(servers);
        return ok();
    }
    return bad(4, "", "Error: unknown command\n");
}

// --- route ----------------------------------------------------------------

CommandResult route(const State& s, const std::vector<std::string>& a) {
    if (a.size() != 4 || a[1] != "-n" || a[2] != "get" || a[3] != "default") return bad(64, "", "usage: route\n");
    if (s.defaultInterface.empty()) return bad(1, "", "route: writing to routing socket: not in table\n");
    std::string out = "   route to: default\ndestination: default\n       mask: default\n    gateway: 192.168.1.1\n";
    // Leaving this line out while still exiting with 0 lets a test cover a route report that names
    // no interface, as distinct from having no default route, which exits with 1.
    if (!s.routeWithoutInterface) out += fmt::format("  interface: {}\n", s.defaultInterface);
    out += "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
           " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
           "       0         0         0         0         0         0      1500         0 \n";
    return ok(out);
}

// --- pfctl ----------------------------------------------------------------

bool isNatRule(const std::vector<std::string>& w) {
    if (w.empty()) return false;
    // "no rdr" and its kin are exemptions that belong with the translation rules. A bare "no" is
    // no rule and ends as a syntax error.
    if (w[0] == "no" && w.size() > 1) return w[1] == "rdr" || w[1] == "nat" || w[1] == "binat";
    return w[0] == "rdr" || w[0] == "nat" || w[0] == "binat";
}

// Judges a rule by its first word; what follows is stored unchecked, so a rule that loads here has
// not been shown to be valid pf syntax.
bool isFilterRule(const std::vector<std::string>& w) {
    static const std::set<std::string> kinds{"pass", "block", "scrub", "set", "table", "antispoof"};
    return !w.empty() && kinds.contains(w[0]);
}

CommandResult syntaxError(const std::string& file, int line) {
    return bad(1, "", fmt::format("{}{}:{}: syntax error\npfctl: Syntax error in config file: pf rules not loaded\n",
                                  kAltq, file, line));
}

// Parses a ruleset file; the error result when a line is no rule.
bool parseRules(const std::string& name, const std::string& text, Ruleset& out, CommandResult& err) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, so that the number in a syntax error is the line's
        // place in the file.
        ++n;
        auto w = words(line.substr(0, line.find('#')));
        if (w.empty()) continue;
        if (isNatRule(w))
            out.nat.push_back(joinWords(w));
        else if (isFilterRule(w))
            out.filter.push_back(joinWords(w));
        else {
            // Rules before the bad line are already in out at this point. Callers therefore parse
            // into a local Ruleset and drop it on failure.
            err = syntaxError(name, n);
            return false;
        }
    }
    return true;
}

// pfctl lists a rule with a brace list of protocols as one rule per protocol,
// and a destination port as "port = N".
std::vector<std::string> listed(const std::string& rule) {
    auto w = words(rule);
    std::vector<std::string> protos;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == "{" && i > 0 && w[i - 1] == "proto") {
            for (++i; i < w.size() && w[i] != "}"; ++i) protos.push_back(w[i]);
            // Marks where the protocol goes, using a control character that rule text would not
            // hold. The inner loop stopped on "}", which the outer loop's increment then skips.
            rest.push_back("\x01");
            continue;
        }
        rest.push_back(w[i]);
    }
    bool beforeArrow = true;
    std::vector<std::string> shaped;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "->") beforeArrow = false;
        shaped.push_back(rest[i]);
        // The port after "->" is the redirect target and is listed without "=". A rule already
        // written as "port = 53" does not get a second one.
        if (beforeArrow && rest[i] == "port" && i + 1 < rest.size() && rest[i + 1] != "=") shaped.push_back("=");
    }
    // One empty entry makes the loop below run once for a rule without a protocol list; there is
    // no marker to replace in it.
    if (protos.empty()) protos.push_back("");
    std::vector<std::string> out;
    for (const auto& p : protos) {
        auto one = shaped;
        std::replace(one.begin(), one.end(), std::string("\x01"), p);
        out.push_back(joinWords(one));
    }
    return out;
}

CommandResult loadPfConf(State& s, const std::filesystem::path& root, const std::string& file) {
    std::string text;
    if (!readText(UnderRoot(root, file), text))
        return bad(1, "", fmt::format("{}pfctl: {}: No such file or directory\n", kAltq, file));
    // Everything is gathered in these locals and stored after the last line has parsed, so a
    // syntax error or missing anchor file leaves the loaded rules as they were.
    Ruleset main;
    std::map<std::string, Ruleset> loads;
    std::set<std::string> referenced;
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ++n;
        auto w = words(line.substr(0, line.find('#')));
        if (w.empty()) continue;
        static const std::set<std::string> anchorKinds{"scrub-anchor", "nat-anchor", "rdr-anchor", "dummynet-anchor",
                                                       "anchor"};
        if (anchorKinds.contains(w[0]) && w.size() >= 2) {
            std::string name = unquote(w[1]);
            if (name.ends_with("/*")) name.resize(name.size() - 2);
            referenced.insert(name);
        } else if (w[0] == "load" && w.size() == 5 && w[1] == "anchor" && w[3] == "from") {
            std::string name = unquote(w[2]), path = unquote(w[4]);
            std::string rules;
            if (!readText(UnderRoot(root, path), rules))
                return bad(1, "", fmt::format("{}pfctl: cannot open the main config file!: {}\n", kAltq, path));
            CommandResult err;
            // Two load lines for the same anchor add to one Ruleset. An anchor file may hold
            // translation and filter rules but no anchor or load lines, since parseRules rejects
            // those.
            if (!parseRules(path, rules, loads[name], err)) return err;
        } else if (isNatRule(w)) {
            main.nat.push_back(joinWords(w));
        } else if (isFilterRule(w) || w[0] == "dummynet") {
            main.filter.push_back(joinWords(w));
        } else {
            return syntaxError(file, n);
        }
    }
    s.anchors[""] = main;
    // A referenced anchor is created if absent but keeps rules it already has, while a loaded one
    // is replaced. Anchors the file doesn't mention, such as com.apple's children, survive a
    // reload.
    for (const auto& name : referenced) s.anchors.try_emplace(name);
    for (auto& [name, rules] : loads) s.anchors[name] = std::move(rules);
    return ok("", std::string(kAltq) +
                      "pfctl: Use of -f option, could result in flushing of rules\npresent in the main ruleset added "
                      "by the system at startup.\nSee /etc/pf.conf for further details.\n");
}

CommandResult pfctl(State& s, const std::filesystem::path& root, const std::vector<std::string>& a) {
    std::string anchor;
    bool natOnly = false;
    std::size_t i = 1;
    std::vector<std::string> rest;
    // Pulls out -a and -N wherever they stand, so "-a x -s nat" and "-s nat -a x" reach the same
    // branch. Without -a the anchor stays "", the main ruleset's key.
    for (; i < a.size(); ++i) {
        if (a[i] == "-a" && i + 1 < a.size())
            anchor = a[++i];
        else if (a[i] == "-N")
            natOnly = true;
        else
            rest.push_back(a[i]);
    }
    if (rest.size() == 2 && rest[0] == "-f") {
        if (anchor.empty()) return loadPfConf(s, root, rest[1]);
        std::string text;
        // The path is used as given, without UnderRoot, unlike the main configuration file and the
        // files it loads.
        if (!readText(rest[1], text))
            return bad(1, "", fmt::format("{}pfctl: {}: No such file or directory\n", kAltq, rest[1]));
        Ruleset loaded;
        CommandResult err;
        if (!parseRules(rest[1], text, loaded, err)) return err;
        Ruleset& target = s.anchors[anchor];
        target.nat = std::move(loaded.nat);
        // With -N the file's filter rules are still parsed, and can still fail the load, but the
        // anchor keeps the filter rules it had.
        if (!natOnly) target.filter = std::move(loaded.filter);
        return ok("", kAltq);
    }
    if (rest.size() == 2 && rest[0] == "-F" && rest[1] == "all") {
        // Empties the anchor but keeps its name, so "-s Anchors" goes on listing it. Flushing an
        // unknown anchor succeeds and creates nothing.
        if (auto it = s.anchors.find(anchor); it != s.anchors.end()) it->second = {};
        return ok("", std::string(kAltq) + "rules cleared\nnat cleared\n0 tables deleted.\n");
    }
    if (rest.size() == 2 && rest[0] == "-s" && (rest[1] == "nat" || rest[1] == "rules")) {
        std::string out;
        // An unknown anchor gives an empty listing with exit status 0, the same as one without
        // rules.
        if (auto it = s.anchors.find(anchor); it != s.anchors.end())
            for (const auto& r : rest[1] == "nat" ? it->second.nat : it->second.filter)
                for (const auto& l : listed(r)) out += l + "\n";
        return ok(out, kAltq);
    }
    if (rest.size() == 2 && rest[0] == "-s" && rest[1] == "Anchors") {
        std::set<std::string> children;
        std::string prefix = anchor.empty() ? "" : anchor + "/";
        for (const auto& [name, _] : s.anchors) {
            if (name.empty() || !name.starts_with(prefix) || name == anchor) continue;
            // Cuts the name after one level below the prefix. For "com.apple", the search in
            // "com.apple/200.AirDrop/Bonjour" starts at 10 and leaves "com.apple/200.AirDrop",
            // which is listed although the map has no entry for it. The set merges siblings that
            // share a parent.
            auto next = name.find('/', prefix.size());
            children.insert(name.substr(0, next));
        }
        std::string out;
        for (const auto& c : children) out += "  " + c + "\n";
        return ok(out, kAltq);
    }
    if (rest.size() == 2 && rest[0] == "-s" && rest[1] == "info") {
        return ok(fmt::format("Status: {} for 0 days 00:12:01           Debug: Urgent\n\nState Table                          "
                              "Total             Rate\n  current entries                        0               \n",
                              s.pfEnabled ? "Enabled" : "Disabled"),
                  kAltq);
    }
    if (rest.size() == 1 && rest[0] == "-E") {
        // The counter never steps back, so a released token is not handed out again. A fresh State
        // gives 1000, then 1001.
        std::string token = std::to_string(s.nextToken++);
        s.tokens.push_back(token);
        s.pfEnabled = true;
        std::string err = std::string(kAltq) + "pf enabled\n";
        // The reference is held even when its token isn't printed, so pf stays enabled and the
        // caller has no token to release it with.
        if (!s.pfPrintsNoToken) err += "Token : " + token + "\n";
        return ok("", err);
    }
    if (rest.size() == 2 && rest[0] == "-X") {
        auto it = std::find(s.tokens.begin(), s.tokens.end(), rest[1]);
        if (it == s.tokens.end()) return bad(1, "", std::string(kAltq) + "pfctl: Invalid argument\n");
        s.tokens.erase(it);
        // pf goes off with the last reference: with 1000 and 1001 held, releasing 1000 leaves it
        // enabled and releasing 1001 disables it.
        if (s.tokens.empty()) {
            s.pfEnabled = false;
            return ok("", std::string(kAltq) + "pf disabled\n");
        }
        return ok("", std::string(kAltq) + "disable request successful\n");
    }
    return bad(1, "", "usage: pfctl [-AdeghMmNnOPqRrvz] ...\n");
}

}  // namespace

CommandResult Execute(State& state, const std::filesystem::path& root, const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    // Dropping the directory makes log lines and scripted keys read "pfctl -E" whatever the root
    // is. args must hold at least the program's path.
    a[0] = std::filesystem::path(args[0]).filename().string();
    std::string line = joinWords(a);
    // Logged before the scripted results are looked up, so calls that fail on purpose are counted
    // too.
    state.calls.push_back(line);
    // The tool doesn't run on a match, so the state keeps its old values apart from the log.
    // Matching keys are prefixes of the same line and the map is sorted, so the shortest wins:
    // "pfctl" hides "pfctl -E".
    for (const auto& [key, f] : state.failures) {
        if (line.starts_with(key)) return {.out = f.out, .err = f.err, .exitStatus = f.exit, .timedOut = f.hang};
    }
    for (const auto& [key, out] : state.outputs) {
        if (line.starts_with(key)) return ok(out);
    }
    const std::string& tool = a[0];
    if (tool == "scutil") return scutil(state, a);
    if (tool == "networksetup") return networksetup(state, a);
    if (tool == "route") return route(state, a);
    if (tool == "pfctl") return pfctl(state, root, a);
    // This and killall keep no state; a test sees that they ran from the call log.
    if (tool == "dscacheutil") return a.size() == 2 && a[1] == "-flushcache" ? ok() : bad(64, "", "usage\n");
    if (tool == "killall") return a.size() == 3 && a[1] == "-HUP" ? ok() : bad(1, "", "usage\n");
    if (tool == "launchctl") return launchctl(state, root, a);
    if (tool == "pkill") return pkill(state, a);
    if (tool == "pkgutil") return pkgutil(state, a);
    if (tool == "sed") return sedInPlace(a);
    if (tool == "chown") return chown(a);
    return bad(127, "", tool + ": not faked\n");
}

Result<CommandResult> FakeMacTools::Run(const Command& cmd) {
    bool known = std::any_of(std::begin(kToolPaths), std::end(kToolPaths),
                             [&](const char* p) { return UnderRoot(root_, p) == std::filesystem::path(cmd.path); });
    // A path outside the fake root's tools is an error of the Result, like a program that can't be
    // started, not an exit status. Such a call isn't logged.
    if (!known) return fail(fmt::format("start {}: no such file or directory", cmd.path));
    std::vector<std::string> args{cmd.path};
    args.insert(args.end(), cmd.args.begin(), cmd.args.end());
    std::lock_guard lock(mu_);
    CommandResult r = Execute(state_, root_, args);
    if (cmd.mergeStderr) {
        r.out = r.err + r.out;  // the tools print their notices first
        r.err.clear();
    }
    // As the process runner does: output past the cap is dropped and flagged.
    for (auto* stream : {&r.out, &r.err}) {
        // Runs after the merge, so merged output shares a single cap. A stream of exactly
        // kMaxOutput bytes is not flagged.
        if (stream->size() > kMaxOutput) {
            stream->resize(kMaxOutput);
            r.truncated = true;
        }
    }
    return r;
}

// Returns a copy, so a test can inspect it without the lock while further calls change the
// original.
State FakeMacTools::Snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}

int FakeMacTools::Calls(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    // Compares with the joined command line, base name first: "pfctl" counts each pfctl call,
    // "pfctl -E" just the enabling ones.
    for (const auto& c : state_.calls) n += c.starts_with(prefix);
    return n;
}

std::filesystem::path StatePath(const std::filesystem::path& root) { return root / "fake-mac-state.json"; }

State LoadState(const std::filesystem::path& root) {
    std::string text;
    // A missing or unreadable state becomes a default State with no services, not TypicalMac. Keys
    // absent from valid JSON take their members' defaults.
    if (!readText(StatePath(root), text)) return {};
    auto j = base::parseJson(text);
    if (!j) return {};
    try {
        return j->get<State>();
    } catch (const std::exception&) {
        return {};
    }
}

void SaveState(const std::filesystem::path& root, const State& state) {
    auto tmp = StatePath(root).string() + ".tmp";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the rename puts it in place of the old file. The temporary name is fixed, so savers must
    // take turns; the executable does so with its lock file.
    std::ofstream(tmp) << base::dumpJson(base::Json(state), 2);
    std::filesystem::rename(tmp, StatePath(root));
}

void Install(const std::filesystem::path& root, const std::filesystem::path& binary, const State& state) {
    for (const char* p : kToolPaths) {
        auto at = UnderRoot(root, p);
        std::filesystem::create_directories(at.parent_path());
        // Creating a link fails where one exists, so removing it first lets Install be repeated on
        // the same root. A relative binary path would be resolved from the link's own directory.
        std::filesystem::remove(at);
        std::filesystem::create_symlink(binary, at);
    }
    for (const char* p : kRealToolPaths) {
        auto at = UnderRoot(root, p);
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::remove(at);
        const auto name = std::filesystem::path(p).filename();
        // Links the host's own tool, /usr/bin before /bin. If neither has it, the root is left
        // without that tool.
        for (const char* dir : {"/usr/bin", "/bin"}) {
            if (std::filesystem::exists(std::filesystem::path(dir) / name)) {
                std::filesystem::create_symlink(std::filesystem::path(dir) / name, at);
                break;
            }
        }
    }
    SaveState(root, state);
}

State TypicalMac() {
    State s;
    s.services = {{"Wi-Fi", "en0", true, {"192.168.1.1"}},
                  {"Bluetooth PAN", "en6", false, {}},
                  {"Thunderbolt Bridge", "bridge0", true, {}}};
    s.defaultInterface = "en0";
    s.resolvers = {{"", {"192.168.1.1"}, 0, ""}, {"local", {}, 5353, "mdns"}};
    s.scoped = {{"", {"192.168.1.1"}, 0, ""}};
    // The AirDrop child has no entry for its middle level, which exercises the cutting of names in
    // "-s Anchors". The main ruleset has no entry until a configuration file is loaded.
    s.anchors = {{"com.apple", {}}, {"com.apple/200.AirDrop/Bonjour", {}}, {"com.apple/250.ApplicationFirewall", {}}};
    return s;
}

// Loading this text also needs /etc/pf.anchors/com.apple under the fake root; without that file
// the load fails and changes nothing.
const char* const kStockPfConf =
    "#\n"
    "# Default PF configuration file.\n"
    "#\n"
    "# This file contains the main ruleset, which gets automatically loaded\n"
    "# at startup.  PF will not be automatically enabled, however.  Instead,\n"
    "# each component which utilizes PF is responsible for enabling and disabling\n"
    "# PF via -E and -X as documented in pfctl(8).  That will ensure that PF\n"
    "# is disabled only when the last enable reference is released.\n"
    "#\n"
    "scrub-anchor \"com.apple/*\"\n"
    "nat-anchor \"com.apple/*\"\n"
    "rdr-anchor \"com.apple/*\"\n"
    "dummynet-anchor \"com.apple/*\"\n"
    "anchor \"com.apple/*\"\n"
    "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n";

}  // namespace wardlet::platform::fake
