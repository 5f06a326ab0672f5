/*
 * Sends port 53 traffic to the DNS server's own port with pf rdr rules, run through pfctl. Apply
 * first scans the main ruleset and the anchors for port 53 redirects of others: with none it loads
 * its own rule into anchor_, with some in anchors it reports them or, on takeover, backs up and
 * retargets them. Both ways end in enable, which takes a reference on pf and keeps its token in a
 * file. Restore undoes this from the files under dir_ alone, so it also works in a later process.
 */
#include "sysdns/pf_manager.hpp"

#include <re2/re2.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/strings.hpp"
#include "sysdns/atomic_file.hpp"

namespace wardlet::sysdns {
namespace {

// Matches on the port that traffic is sent to, with or without "=": "to any port = 53" and "to any
// port 53" fit, "port 5353" does not because of the word boundary. A 53 after the arrow does not
// count, as it does not follow a "to".
const RE2& redirectTest() {
    static const RE2 re(R"(^rdr\b.*\bto\s+\S+\s+port\s*(?:=\s*)?53\b)");
    return re;
}

// The redirect's target: the arrow, the host, the word "port", the port.
const RE2& target() {
    static const RE2 re(R"((->\s*)(\S+)(\s+port\s+)(\d+))");
    return re;
}

constexpr std::string_view kBackupDir = "pf-backup";
// Its presence says that a reference on pf is held, even when the text in it is "none".
constexpr std::string_view kPFToken = "pf.token";

std::string joinLines(const std::vector<std::string>& rules) {
    std::string out;
    for (const auto& r : rules) out += r + "\n";
    return out;
}

// A temporary load file, removed however the load ends.
class TempConf {
public:
    explicit TempConf(const std::filesystem::path& dir) : path_((dir / "pf-XXXXXX.conf").string()) {
        // The 5 is the length of ".conf", which mkstemps must leave alone while it fills in the
        // X's. It writes the final name into path_ itself.
        fd_ = base::UniqueFd(::mkstemps(path_.data(), 5));
        if (!fd_.valid()) path_.clear();
    }
    ~TempConf() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempConf(const TempConf&) = delete;
    TempConf& operator=(const TempConf&) = delete;
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // Closed by hand before pfctl reads the file, so that a late write error is seen and not lost
    // in the destructor.
    int close() { return fd_.close(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    base::UniqueFd fd_;
};

std::string outcome(const platform::CommandResult& r) {
    if (r.timedOut) return "timed out";
    return fmt::format("exit status {}", r.exitStatus);
}

}  // namespace

// Drops the ALTQ notices that pfctl mixes into its output, so that what is left can be read as
// rules or loaded again.
std::vector<std::string> pfLines(std::string_view output) {
    std::vector<std::string> out;
    for (const auto& l : base::splitTrimmed(output, '\n')) {
        if (l.starts_with("No ALTQ") || l.starts_with("ALTQ")) continue;
        out.push_back(l);
    }
    return out;
}

bool isPort53Redirect(std::string_view rule) { return RE2::PartialMatch(rule, redirectTest()); }

std::pair<std::string, bool> retarget(std::string_view rule, std::string_view host, int port) {
    std::string out(rule);
    if (!isPort53Redirect(rule) || !RE2::PartialMatch(rule, target())) return {out, false};
    // The host is an IPv4 literal: nothing in it is a rewrite escape.
    RE2::GlobalReplace(&out, target(), fmt::format("\\1{}\\3{}", host, port));
    return {out, true};
}

// Makes an anchor name usable as one file name: com.apple/250 becomes com.apple%2F250. The % is
// escaped too, as %25, so unescapeSegment gets the exact name back.
std::string escapeSegment(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || std::string_view("-_.~$&+=:@").find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<std::string> unescapeSegment(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A % needs two hex digits after it; a cut-off or wrong escape makes the whole name
        // invalid. The check also keeps stoi from throwing.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::vector<std::string> PFManager::natRules(const std::string& anchor) {
    std::vector<std::string> args;
    // No -a for the empty name, which stands for the main ruleset.
    if (!anchor.empty()) args = {"-a", anchor};
    args.insert(args.end(), {"-s", "nat"});
    auto out = tools_.Run(kPfctl, std::move(args));
    if (!out) return {};  // a pf that cannot list shows no conflicts
    return pfLines(*out);
}

std::vector<std::string> PFManager::subAnchors(const std::string& anchor) {
    std::vector<std::string> args;
    if (!anchor.empty()) args = {"-a", anchor};
    args.insert(args.end(), {"-s", "Anchors"});
    auto out = tools_.Run(kPfctl, std::move(args));
    if (!out) return {};
    std::vector<std::string> subs;
    const std::string prefix = anchor.empty() ? "" : anchor + "/";
    // Gives full paths whether or not pfctl put the parent in front, as the next -a needs the
    // whole path.
    for (auto& l : pfLines(*out)) subs.push_back(l.starts_with(prefix) ? l : prefix + l);
    return subs;
}

// Collects port 53 redirects from the anchors below the given one, a parent's rules before those
// of its children.
void PFManager::walk(const std::string& anchor, int depth, bool includeOwn, std::vector<PFRule>& out) {
    // Starting at 0 from the root, this reads four levels: a/b/c/d is still looked at, a/b/c/d/e
    // is not.
    if (depth > 3) return;
    for (const auto& sub : subAnchors(anchor)) {
        // Skips the anchor with all below it, so that Apply does not take its own redirect for a
        // conflict.
        if (sub == anchor_ && !includeOwn) continue;
        for (const auto& r : natRules(sub))
            if (isPort53Redirect(r)) out.push_back({sub, r});
        walk(sub, depth + 1, includeOwn, out);
    }
}

// Keeps the main ruleset apart from the anchors, because only rules in anchors can be taken over
// by a load with -a.
PFManager::Scan PFManager::scan(bool includeOwn) {
    Scan s;
    for (const auto& r : natRules(""))
        if (isPort53Redirect(r)) s.main.push_back(r);
    walk("", 0, includeOwn, s.anchors);
    return s;
}

PFApplyResult PFManager::Apply(std::string_view serverIPv4, int port, bool takeover) {
    auto s = scan(false);
    // Wraps a plain failure as an apply error without a conflict, so a caller can tell a pfctl
    // problem from rules in the way.
    auto plain = [](const Status& st) -> PFApplyResult {
        if (st) return {};
        return std::unexpected(PFApplyError{st.error(), std::nullopt});
    };
    // Comes before the takeover check: a redirect in the main ruleset is refused even with
    // takeover set, and is marked as not editable.
    if (!s.main.empty()) {
        PFConflict c{.Rules = {}, .Editable = false};
        for (const auto& r : s.main) c.Rules.push_back({std::string(kMainRuleset), r});
        return std::unexpected(PFApplyError{Error(std::string(kConflictText)), std::move(c)});
    }
    if (s.anchors.empty()) {
        std::string rule = fmt::format(
            "rdr pass on lo0 inet proto {{ tcp udp }} from any to 127.0.0.1 port 53 -> {} port {}", serverIPv4, port);
        if (auto st = load(anchor_, {rule}, false); !st) return plain(st);
        return plain(enable());
    }
    if (takeover) return plain(update(s.anchors, serverIPv4, port));
    return std::unexpected(
        PFApplyError{Error(std::string(kConflictText)), PFConflict{.Rules = s.anchors, .Editable = true}});
}

Status PFManager::update(const std::vector<PFRule>& rules, std::string_view serverIPv4, int port) {
    // A set, since an anchor with several redirects must be backed up and loaded just once.
    std::set<std::string> anchors;
    for (const auto& r : rules) anchors.insert(r.Anchor);
    for (const auto& anchor : anchors) {
        auto current = natRules(anchor);
        if (auto st = backup(anchor, current); !st) return st;
        // The whole list is loaded again, not only the changed rules, because a load replaces the
        // translation rules of the anchor.
        for (auto& r : current) r = retarget(r, serverIPv4, port).first;
        if (auto st = load(anchor, current, true); !st) return st;
    }
    // The retargeted rules carry the traffic; the own redirect would only compete.
    (void)tools_.Run(kPfctl, {"-a", anchor_, "-F", "all"});
    return enable();
}

// True when each port 53 redirect found in the anchors, the own one included, leads to this host
// and port. No redirect at all is false, so the caller can tell that rules were lost, for example
// after another program loaded pf.
bool PFManager::InSync(std::string_view serverIPv4, int port) {
    auto s = scan(true);
    if (!s.main.empty()) return true;  // nothing here can change it
    if (s.anchors.empty()) return false;
    // Compared as text with the digits in the rule, so port 5300 is "5300".
    const std::string want = std::to_string(port);
    for (const auto& r : s.anchors) {
        std::string arrow, host, word, got;
        if (!RE2::PartialMatch(r.Rule, target(), &arrow, &host, &word, &got) || host != serverIPv4 || got != want)
            return false;
    }
    return true;
}

Status PFManager::backup(const std::string& anchor, const std::vector<std::string>& rules) {
    auto dir = dir_ / kBackupDir;
    if (auto st = base::makeDirs(dir, 0700); !st) return st;
    auto path = dir / (escapeSegment(anchor) + ".rules");
    // After a first takeover the anchor holds retargeted rules; writing those over the file would
    // lose the ones Restore has to load.
    if (::access(path.c_str(), F_OK) == 0) return {};  // the rules from before the first takeover stay
    return base::writeFileAtomic(path, joinLines(rules), 0600);
}

// Replaces the rules of an anchor by way of a file that is removed when this returns, whichever
// way it ends.
Status PFManager::load(const std::string& anchor, const std::vector<std::string>& rules, bool translationOnly) {
    TempConf tmp(dir_);
    if (!tmp.valid()) return fail(base::sysError("create", dir_ / "pf-*.conf", errno));
    if (auto st = base::writeFd(tmp.fd(), joinLines(rules), tmp.path()); !st) return st;
    if (tmp.close() != 0) return fail(base::sysError("close", tmp.path(), errno));
    std::vector<std::string> args{"-a", anchor};
    // Limits the load to translation rules, so the filter rules of someone else's anchor are left
    // as they are. The own anchor is loaded without it.
    if (translationOnly) args.emplace_back("-N");
    args.insert(args.end(), {"-f", tmp.path()});
    auto ran = tools_.RunMerged(kPfctl, std::move(args));
    if (!ran) return fail(fmt::format("pfctl {}: {}", anchor, ran.error().message()));  // never ran: no output
    if (ran->exitStatus != 0 || ran->timedOut)
        return fail(fmt::format("pfctl {}: {}: {}", anchor, outcome(*ran), base::trim(ran->out)));
    return {};
}

// pf counts the holders that enabled it: -E adds one and prints a token, and -X with that token
// gives it back.
Status PFManager::enable() {
    auto info = tools_.Run(kPfctl, {"-s", "info"});
    // Both are needed. If pf is on without a token file, someone else holds it and could turn it
    // off; with a file but pf off, the old reference no longer counts. Either way a new one is
    // taken.
    if (info && info->find("Status: Enabled") != std::string::npos &&
        ::access((dir_ / kPFToken).c_str(), F_OK) == 0)
        return {};  // on, and the reference is ours already
    auto ran = tools_.RunMerged(kPfctl, {"-E"});
    if (!ran) return fail(fmt::format("pfctl -E: {}", ran.error().message()));
    if (ran->exitStatus != 0 || ran->timedOut)
        return fail(fmt::format("pfctl -E: {}: {}", outcome(*ran), base::trim(ran->out)));
    std::string token = "none";
    for (const auto& l : pfLines(ran->out)) {
        // "Token : 123" gives "123". The output is the merged one, so the line is found on either
        // stream.
        if (l.size() > 4 && l.starts_with("Token") && l.find(':') != std::string::npos)
            token = std::string(base::trim(std::string_view(l).substr(l.find(':') + 1)));
    }
    return base::writeFileAtomic(dir_ / kPFToken, token, 0600);
}

// Flushes the own anchor, loads the saved rules back, then releases pf. A failed load does not
// stop the rest; the first error is returned and that backup file stays for another try.
Status PFManager::Restore() {
    (void)tools_.Run(kPfctl, {"-a", anchor_, "-F", "all"});  // an anchor pf no longer has is flushed already
    Status first;
    std::error_code ec;
    std::vector<std::filesystem::path> saved;
    // The names are gathered first, so no file is removed while the directory is being read. A
    // missing directory sets ec and gives an empty list.
    for (std::filesystem::directory_iterator it(dir_ / kBackupDir, ec), end; !ec && it != end; it.increment(ec))
        saved.push_back(it->path());
    std::sort(saved.begin(), saved.end());
    for (const auto& p : saved) {
        std::string name = p.filename().string();
        // Cuts ".rules", six characters, which leaves the escaped anchor name that backup wrote.
        if (name.ends_with(".rules")) name.resize(name.size() - 6);
        auto anchor = unescapeSegment(name);
        if (!anchor) continue;
        auto text = readSmallFile(p, 1 << 20);
        if (!text) continue;
        if (auto st = load(*anchor, pfLines(*text), true); !st) {
            if (first) first = st;
            continue;
        }
        ::unlink(p.c_str());
    }
    if (auto token = readSmallFile(dir_ / kPFToken, 256)) {
        std::string t(base::trim(*token));
        // "none" stands for an enable that printed no token, so there is nothing to hand to -X.
        if (!t.empty() && t != "none") (void)tools_.Run(kPfctl, {"-X", t});  // a stale reference is gone already
        ::unlink((dir_ / kPFToken).c_str());
    }
    return first;
}

// Tells from the files alone whether Restore has something to undo: a token, or at least one entry
// in the backup directory. Errors while looking count as nothing held.
bool PFManager::HoldsState() const {
    std::error_code ec;
    if (std::filesystem::exists(dir_ / kPFToken, ec)) return true;
    std::filesystem::directory_iterator saved(dir_ / kBackupDir, ec);
    return !ec && saved != std::filesystem::directory_iterator();
}

}  // namespace wardlet::sysdns
