/*
 * Layers the sources of the daemon's settings into one Config: environment defaults first, then
 * the command line, then config.json for flags the command line left alone. The mode is resolved
 * from the merged values, adjust rewrites what depends on it, and the checks run last on the
 * result. A failing step ends the load with an Exit. httpGiven has to be worked out before adjust,
 * which reads it and may overwrite the address.
 */
#include "wardletd/config.hpp"

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "wardletd/mode.hpp"
#include "wardletd/number_text.hpp"
#include "wardletd/value_checks.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;

std::unexpected<Exit> exitWith(int status, std::string message) {
    return std::unexpected<Exit>(Exit{status, std::move(message)});
}

// Mode-dependent values and the corrected refresh interval.
void adjust(Config& c, const LogFn& log) {
    // Only a defaulted address is widened to all interfaces; one given anywhere is kept, even if
    // it equals the default.
    if (c.mode == "server" && !c.httpGiven) c.flags.http = "0.0.0.0:8553";
    if (c.mode == "standalone") {
        c.flags.enroll = "off";
        c.flags.advertise = false;
    }
    // Zero and negative durations land here, so -5m becomes 24h; with relay set the same happens
    // without the warning.
    if (c.flags.listRefresh < 1ns) {
        if (!c.flags.relay)
            log(fmt::format("-list-refresh {}: 0 or less means the default, every 24h",
                            base::formatDuration(c.flags.listRefresh)));
        c.flags.listRefresh = 24h;
    }
    normaliseCounts(c.flags);
}

std::optional<std::string> check(const Flags& f) {
    if (f.enroll != "auto" && f.enroll != "approve" && f.enroll != "off")
        return "-enroll must be auto, approve or off";
    if (f.doh && f.dohAutocertDomain.empty() && (f.dohCert.empty() || f.dohKey.empty()))
        return "-doh requires either -doh-cert/-doh-key or -doh-autocert-domain";
    return std::nullopt;
}

}  // namespace

std::expected<Config, Exit> loadConfig(const Inputs& in) {
    Config c;
    LogFn log = in.log ? in.log : LogFn(base::logLine);
    EnvDefaults env(in.env ? in.env : processEnv(), log);
    FlagSet fs("wardletd");
    defineFlags(fs, c.flags, env, in.hostName);

    auto parsed = fs.Parse(in.args);
    switch (parsed.outcome) {
        case FlagSet::Parsed::Outcome::Help:
            return exitWith(0, fs.Usage());
        case FlagSet::Parsed::Outcome::Error:
            return exitWith(2, parsed.error + "\n" + fs.Usage());
        case FlagSet::Parsed::Outcome::Ok:
            break;
    }
    // Words after the flags are never meant: "-sysdns false" would otherwise
    // turn -sysdns on and silently drop everything after "false".
    if (!parsed.rest.empty()) {
        const std::string& word = parsed.rest.front();
        std::string hint =
            parseBoolText(word) ? " (a boolean flag takes its value as -name=value)" : "";
        return exitWith(2, fmt::format("unexpected argument {}: wardletd takes only flags{}\n{}",
                                       base::quote(word), hint, fs.Usage()));
    }
    c.commandLine = std::move(parsed.given);

    auto applied = applyConfig(fs, c.commandLine, c.flags.config, in.euid, log);
    if (!applied) return exitWith(1, applied.error().message());
    c.fromFile = std::move(*applied);

    // An empty WARDLET_HTTP counts as not given, and so does a null http in config.json, because
    // applyConfig leaves skipped keys out of its result.
    c.httpGiven = c.commandLine.contains("http") || !env.raw("WARDLET_HTTP").empty() ||
                  c.fromFile.contains("http");

    auto mode = resolveMode(c.flags.mode, c.flags.http, c.flags.advertise, c.flags.pfLanIf);
    if (!mode) return exitWith(1, mode.error().message());
    c.mode = std::move(*mode);
    // Must precede the checks: standalone forces enroll to off, so a bad -enroll value is refused
    // only in server mode.
    adjust(c, log);
    if (auto message = check(c.flags)) return exitWith(1, std::move(*message));
    if (auto message = checkValues(c.flags)) return exitWith(1, std::move(*message));
    return c;
}

}  // namespace wardlet::wardletd
