#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "wardletd/flag_set.hpp"
#include "wardletd/log_fn.hpp"

namespace wardlet::wardletd {

// Writes the first-run config.json at path (parent directories 0755, the file
// 0600): standalone on 127.0.0.1:5300 with the data directory beside the file,
// pf on only for root (euid 0). Returns the bytes written.
Result<std::string> writeDefaultConfig(const std::string& path, uid_t euid);

// The text a config.json value sets its flag from: strings unchanged, booleans
// "true"/"false", numbers in plain decimal, arrays as their string elements
// joined by ","; null and objects give empty text (the key is then skipped).
std::string configValueText(const base::Json& value);

// Applies config.json at path to the flags not given on the command line
// (commandLine) and returns the keys applied. An empty path applies nothing;
// when nothing at all is at path, writeDefaultConfig writes the file first.
// Everything else is an error the daemon cannot start with: a default file
// that cannot be written, anything at path that is not a readable regular file
// of at most 1 MiB, a file that is not a JSON object (or nests deeper than
// base::kMaxJsonDepth), and a value its flag rejects.
Result<std::set<std::string>> applyConfig(FlagSet& fs, const std::set<std::string>& commandLine,
                                          const std::string& path, uid_t euid, const LogFn& log);

}  // namespace wardlet::wardletd
