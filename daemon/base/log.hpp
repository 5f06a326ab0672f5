#pragma once

#include <fmt/format.h>

#include <string_view>

namespace wardlet::base {

// Writes "YYYY/MM/DD HH:MM:SS " (local time) plus the message and a newline to
// standard error in one write, so lines from different threads never interleave.
void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace wardlet::base
