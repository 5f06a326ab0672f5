/*
 * Supplies loadConfig with all its inputs from plain fields, so a test sets env, euid or hostName,
 * writes the file, calls load and then reads logs. The callbacks point back into the harness,
 * which must therefore outlive the Inputs it hands out.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "wardletd/config.hpp"

namespace wardlet::wardletd {

// Runs loadConfig hermetically: a scripted environment, captured warnings and
// -data / -config inside a temporary directory.
struct ConfigHarness {
    testing::TempDir tmp;
    std::map<std::string, std::string> env;
    std::vector<std::string> logs;
    uid_t euid = 1000;
    std::string hostName = "testhost";

    std::string dataDir() const { return (tmp / "data").string(); }
    std::string configPath() const { return (tmp / "config.json").string(); }

    void writeConfig(const std::string& content) const {
        testing::writeFile(configPath(), content);
    }

    Inputs inputs(std::vector<std::string> args) {
        Inputs in;
        in.args = std::move(args);
        // An unset variable reads as an empty string, so tests can't tell the two apart.
        in.env = [this](std::string_view name) {
            auto it = env.find(std::string(name));
            return it == env.end() ? std::string() : it->second;
        };
        in.euid = euid;
        in.hostName = hostName;
        // Copies the line, as a view may not outlive the call. Repeated loads keep appending.
        in.log = [this](std::string_view line) { logs.emplace_back(line); };
        return in;
    }

    std::expected<Config, Exit> loadArgs(std::vector<std::string> args) {
        return loadConfig(inputs(std::move(args)));
    }

    // args after "-data <tmp>/data -config <tmp>/config.json".
    std::expected<Config, Exit> load(std::vector<std::string> args) {
        // The test's own arguments follow these paths.
        std::vector<std::string> all = {"-data", dataDir(), "-config", configPath()};
        all.insert(all.end(), args.begin(), args.end());
        return loadConfig(inputs(std::move(all)));
    }
};

}  // namespace wardlet::wardletd
