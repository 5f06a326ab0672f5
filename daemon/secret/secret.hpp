#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::secret {

// The bearer token kept in the file at path. A file whose content, trimmed of
// surrounding white space, is at least 16 bytes long holds the token (its
// permission bits are only tightened to mode when they are looser). A missing
// file, or one holding a shorter text, gets a fresh 32-hex-digit token written
// atomically (temporary file, fsync, rename) with exactly mode; when group is
// non-empty and names an existing group, the new file is owned by user 0 and
// that group. Any other read failure is an error: replacing a token that merely
// could not be read would lock out every client holding it.
Result<std::string> Load(const std::filesystem::path& path, mode_t mode, std::string_view group);

// 16 lower-case hex digits from 8 random bytes.
std::string NewID();

}  // namespace wardlet::secret
