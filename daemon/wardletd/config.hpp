#pragma once

#include <sys/types.h>

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "wardletd/config_file.hpp"
#include "wardletd/env_defaults.hpp"
#include "wardletd/flags.hpp"

namespace wardlet::wardletd {

// What the configuration is read from.
struct Inputs {
    std::vector<std::string> args;  // the command line without the program name
    EnvLookup env;                  // WARDLET_ variables (default: the process environment)
    uid_t euid = 0;                 // decides "pf" of a first-run config.json
    std::string hostName;           // default of -name
    LogFn log;                      // warnings that do not stop start-up (default: the log)
};

// The configuration in force for the life of the process.
struct Config {
    Flags flags;                        // adjusted by the mode and checked (value_checks.hpp)
    std::string mode;                   // "server" or "standalone"
    std::set<std::string> commandLine;  // flags given on the command line
    std::set<std::string> fromFile;     // keys applied from config.json
    bool httpGiven = false;             // -http given anywhere, not defaulted
};

// Why start-up stops before it begins. Status 1: a configuration error, one
// log line (message). Status 2 (a command-line syntax error) and 0 (-h):
// message is the parser's text and the usage listing, printed as is.
struct Exit {
    int status = 0;
    std::string message;
};

// Parses the command line over the environment defaults, applies config.json,
// resolves the mode, adjusts by it and runs the configuration checks, then
// checks every value the role will use.
std::expected<Config, Exit> loadConfig(const Inputs& in);

}  // namespace wardlet::wardletd
