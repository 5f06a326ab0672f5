#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "wardletd/flag_set.hpp"

namespace wardlet::wardletd {

// Where configuration warnings go; start-up passes the log line writer.
using LogFn = std::function<void(std::string_view)>;

// Writes the first-run config.json at path (parent directories 0755, the file
// 0600): standalone on 127.0.0.1:5300 with the data directory beside the file,
// pf on only for root (euid 0). Returns the bytes written.
Result<std::string> writeDefaultConfig(const std::string& path, uid_t euid);

// The text a config.json value sets its flag from: strings unchanged, booleans
// "true"/"false", numbers in plain decimal, arrays as their string elements
// joined by ","; null and objects give empty text (the key is then skipped).
std::string configValueText(const base::Json& value);

// Applies config.json at path to the flags not given on the command line
// (commandLine) and returns the keys applied. An empty path applies nothing; a
// missing file is first written by writeDefaultConfig. An unreadable file is
// logged and applies nothing. A file that is not a JSON object, or a value its
// flag rejects, is an error: the daemon cannot start with it.
Result<std::set<std::string>> applyConfig(FlagSet& fs, const std::set<std::string>& commandLine,
                                          const std::string& path, uid_t euid, const LogFn& log);

}  // namespace wardlet::wardletd
