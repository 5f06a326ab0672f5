/*
 * Redirects port 53 to a local port by writing an anchor file, hooking it into pf.conf and loading
 * the result with pfctl. EnablePF checks all it can before the first write, then writes the anchor
 * file, edits pf.conf, loads, takes an enable reference and reads the listing back as proof.
 * DisablePF empties the anchor file, flushes the anchor and releases the reference, but leaves the
 * lines in pf.conf. The token file links the two across runs. PFRuleActive and LeftOver only read,
 * and do so without the lock.
 */
#include "sysdns/pf_redirect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/strings.hpp"
#include "sysdns/atomic_file.hpp"

namespace wardlet::sysdns {
namespace {

// 1 MiB, passed for both reads of pf.conf, so the early check and the later edit work under the
// same limit.
constexpr std::size_t kMaxPfConf = 1 << 20;

// Keeps empty pieces, so joining with newlines gives the text back exactly: "a\nb\n" becomes "a",
// "b" and "", and the last piece preserves the final newline. Empty text gives one empty line.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        auto nl = text.find('\n');
        out.emplace_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return out;
        text.remove_prefix(nl + 1);
    }
}

std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

}  // namespace

// The order is part of the meaning, as pf uses the first translation rule that matches and expects
// translation rules before filter rules. An empty lanAddr leaves out both LAN rules, whatever
// lanIf says.
std::string PFRules(int port, std::string_view lanIf, std::string_view lanAddr) {
    std::string out;
    if (!lanAddr.empty()) {
        out += fmt::format("rdr pass on lo0 inet proto {{ tcp udp }} from any to {0} port 53 -> {0} port {1}\n",
                           lanAddr, port);
        out += fmt::format("rdr pass on {0} inet proto {{ tcp udp }} from any to {1} port 53 -> {1} port {2}\n", lanIf,
                           lanAddr, port);
    }
    out += fmt::format("rdr pass on lo0 inet proto {{ tcp udp }} from any to 127.0.0.1 port 53 -> 127.0.0.1 port {}\n",
                       port);
    out += "no rdr on lo0 inet proto { tcp udp } from any to 127.0.0.0/8 port 53\n";
    out += fmt::format("rdr pass on lo0 inet proto {{ tcp udp }} from any to any port 53 -> 127.0.0.1 port {}\n", port);
    // Sends queries leaving by another interface through lo0, where the catch-all redirect picks
    // them up. Root's queries are left out, so a resolver running as root can reach its upstream
    // without being sent back to itself.
    out += "pass out on ! lo0 route-to lo0 inet proto { tcp udp } from any to any port 53 user != root keep state\n";
    return out;
}

// A line counts as present when it matches after trimming, but the insertion point must match from
// the first column, so an indented com.apple line is passed over. Each line goes next to its own
// kind because pf.conf has a fixed section order, with translation anchors before filter anchors.
Result<std::optional<std::string>> withAnchorRefs(std::string_view pfConf) {
    struct Ref {
        std::string line, after;
    };
    // The third prefix stops before "from", so any file path is accepted there, while its closing
    // quote keeps a longer anchor name from matching.
    const Ref refs[] = {
        {"rdr-anchor " + quoted(kAnchor), "rdr-anchor " + quoted("com.apple/*")},
        {"anchor " + quoted(kAnchor), "anchor " + quoted("com.apple/*")},
        {fmt::format("load anchor {} from {}", quoted(kAnchor), quoted(kAnchorFile)), "load anchor " + quoted("com.apple")},
    };
    auto lines = splitLines(pfConf);
    std::vector<std::string> out;
    bool missing[3];
    for (int i = 0; i < 3; ++i)
        missing[i] = std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return base::trim(l) == refs[i].line; });
    if (!missing[0] && !missing[1] && !missing[2]) return std::nullopt;
    bool inserted[3] = {false, false, false};
    for (const auto& l : lines) {
        out.push_back(l);
        for (int i = 0; i < 3; ++i) {
            // The inserted flag limits each reference to the first counterpart, even when pf.conf
            // repeats that line.
            if (missing[i] && !inserted[i] && l.starts_with(refs[i].after)) {
                out.push_back(refs[i].line);
                inserted[i] = true;
            }
        }
    }
    // All or nothing: one reference without a place fails the whole edit, so the caller never gets
    // a half-hooked text to write.
    for (int i = 0; i < 3; ++i) {
        if (missing[i] && !inserted[i])
            return fail(fmt::format("{}: no line beginning {} to hook the redirect in after; file left unchanged",
                                    kPfConf, base::quote(refs[i].after)));
    }
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
    return std::optional<std::string>(std::move(text));
}

bool listsRedirectTo(std::string_view listing, int port) {
    const std::string num = std::to_string(port);
    for (const auto& line : splitLines(listing)) {
        auto arrow = line.find("->");
        if (arrow == std::string::npos) continue;
        std::string_view target = std::string_view(line).substr(arrow);
        for (auto at = target.find(" port "); at != std::string_view::npos; at = target.find(" port ", at + 1)) {
            std::string_view rest = base::trim(target.substr(at + 6));
            // Accepts the "port = 5300" spelling as well as "port 5300".
            if (rest.starts_with("= ")) rest.remove_prefix(2);
            if (!rest.starts_with(num)) continue;
            if (rest.size() == num.size() || !std::isdigit(static_cast<unsigned char>(rest[num.size()]))) return true;
        }
    }
    return false;
}

// The name is pasted into the rule text by PFRules, so its characters are checked before anything
// else; a space or semicolon could change the rule.
Result<std::string> lanIPv4(const platform::InterfaceProvider& interfaces, std::string_view name) {
    bool plain = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    if (!plain) return fail(fmt::format("lan_if {}: not an interface name", base::quote(name)));
    auto list = interfaces.Interfaces();
    if (!list) return fail(list.error());
    for (const auto& i : *list) {
        if (i.name != name) continue;
        // IPv6 addresses are skipped, since the LAN rules are "inet" rules; an interface with
        // nothing else is an error.
        for (const auto& a : i.addresses)
            if (a.ip.isV4()) return base::formatIP(a.ip);
        return fail(fmt::format("no IPv4 address on {}", name));
    }
    return fail(fmt::format("lan_if {}: no such interface", base::quote(name)));
}

// An unreadable, missing or blank file all mean that no reference is held.
std::optional<std::string> PFRedirect::heldToken() const {
    auto text = readSmallFile(dataDir_ / kTokenFile, 256);
    if (!text) return std::nullopt;
    std::string t(base::trim(*text));
    if (t.empty()) return std::nullopt;
    return t;
}

Status PFRedirect::ensureAnchorRefs() {
    auto path = tools_.Path(kPfConf);
    auto text = readSmallFile(path, kMaxPfConf);
    if (!text) return fail(text.error());
    auto updated = withAnchorRefs(*text);
    if (!updated) return fail(updated.error());
    // The outer result is the error and the inner one the new text; no text means pf.conf already
    // has all three lines and is not written.
    if (!*updated) return {};
    auto backup = tools_.Path(kPfConfBackup);
    // Saved only while no backup exists. A later edit would otherwise overwrite the first copy
    // with a pf.conf that already carries our lines.
    if (::access(backup.c_str(), F_OK) != 0 && errno == ENOENT) {
        // Without the backup the uninstaller can still remove our lines by name.
        (void)base::writeFileAtomic(backup, *text, 0644);
    }
    return writeKeepingMode(path, **updated, 0644);
}

Status PFRedirect::EnablePF(int port, std::string_view lanIf) {
    std::lock_guard lock(mu_);
    std::string addr;
    if (!lanIf.empty()) {
        auto ip = lanIPv4(interfaces_, lanIf);
        if (!ip) return fail(ip.error());
        addr = *ip;
    }
    // pf.conf is checked first, so a file we cannot hook into leaves everything untouched.
    {
        auto text = readSmallFile(tools_.Path(kPfConf), kMaxPfConf);
        if (!text) return fail(text.error());
        if (auto updated = withAnchorRefs(*text); !updated) return fail(updated.error());
    }
    // Has to exist before pf.conf is loaded, because the "load anchor" line there reads this file.
    // If a later step fails the file stays, LeftOver reports it and DisablePF empties it.
    if (auto st = writeKeepingMode(tools_.Path(kAnchorFile), PFRules(port, lanIf, addr), 0644); !st) return st;
    if (auto st = ensureAnchorRefs(); !st) return st;
    auto load = tools_.RunMerged(kPfctl, {"-f", std::string(kPfConf)});
    if (!load) return fail(fmt::format("pfctl -f: {}", load.error().message()));
    // The timeout is tested on its own because a command that was cut off may still carry exit
    // status 0.
    if (load->exitStatus != 0 || load->timedOut)
        return fail(fmt::format("pfctl -f: {}: {}", load->timedOut ? "timed out" : fmt::format("exit status {}", load->exitStatus),
                                load->out));
    auto enable = tools_.RunMerged(kPfctl, {"-E"});
    if (!enable) return fail(fmt::format("pfctl -E: {}", enable.error().message()));
    if (enable->exitStatus != 0 || enable->timedOut)
        return fail(fmt::format("pfctl -E: {}: {}",
                                enable->timedOut ? "timed out" : fmt::format("exit status {}", enable->exitStatus),
                                base::trim(enable->out)));
    std::string token;
    for (const auto& l : splitLines(enable->out)) {
        std::string_view t = base::trim(l);
        // From "Token : 1000" this takes what follows the colon, trimmed to "1000". If several
        // lines match, the last one wins.
        if (t.starts_with("Token") && t.find(':') != std::string_view::npos) token = base::trim(t.substr(t.find(':') + 1));
    }
    if (!token.empty()) {
        // The earlier reference (an earlier enable, or a crashed run's) goes
        // once the new one is held, so pf stays on throughout.
        auto old = heldToken();
        if (auto st = base::writeFileAtomic(dataDir_ / kTokenFile, token, 0600); !st) return st;
        if (old && *old != token) (void)tools_.Run(kPfctl, {"-X", *old});  // a reference pf no longer has
    }
    // Successful exits do not prove that the rule is in force, so the anchor is listed and must
    // show the target port.
    auto listing = tools_.Run(kPfctl, {"-a", std::string(kAnchor), "-s", "nat"});
    if (!listing) return fail(fmt::format("pf redirect check: {}", listing.error().message()));
    if (!listsRedirectTo(*listing, port))
        return fail(fmt::format("pf redirect check: anchor {} does not list the redirect to port {}", kAnchor, port));
    return {};
}

Status PFRedirect::DisablePF() {
    std::lock_guard lock(mu_);
    // Emptied before the flush, so that a later load of pf.conf, which still refers to this file,
    // brings no rules back. If the write fails, pf is left as it was.
    if (auto st = writeKeepingMode(tools_.Path(kAnchorFile), "", 0644); !st) return st;
    Status first;
    if (auto out = tools_.Run(kPfctl, {"-a", std::string(kAnchor), "-F", "all"}); !out) first = fail(out.error());
    if (auto token = heldToken()) {
        auto out = tools_.Run(kPfctl, {"-X", *token});
        // The release is tried even after a failed flush, but the flush error, being the earlier
        // one, is the one returned.
        if (!out && first) first = fail(out.error());
        // Released or refused, the reference is not ours to try again.
        ::unlink((dataDir_ / kTokenFile).c_str());
    }
    return first;
}

// Either anchor will do, the daemon's own or the relay's. A listing that fails counts as not
// active.
bool PFRedirect::PFRuleActive(int port) const {
    for (auto anchor : {kAnchor, kRelayAnchor}) {
        auto out = tools_.Run(kPfctl, {"-a", std::string(anchor), "-s", "nat"});
        if (out && listsRedirectTo(*out, port)) return true;
    }
    return false;
}

bool PFRedirect::LeftOver() const {
    struct stat st {};
    // The size is what tells, not the existence: DisablePF leaves an empty file behind.
    bool rules = ::stat(tools_.Path(kAnchorFile).c_str(), &st) == 0 && st.st_size > 0;
    return rules || heldToken().has_value();
}

}  // namespace wardlet::sysdns
