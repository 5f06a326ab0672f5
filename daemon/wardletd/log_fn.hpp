#pragma once

#include <functional>
#include <string_view>

namespace wardlet::wardletd {

// Where configuration warnings go; start-up passes the log line writer.
using LogFn = std::function<void(std::string_view)>;

}  // namespace wardlet::wardletd
