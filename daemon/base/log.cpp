/*
 * Builds the complete line in memory, with one newline at its end even if the message brought its
 * own, then writes it to the descriptor, looping only to finish a partial write.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

namespace wardlet::base {

void logLine(std::string_view message) {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[32];
    std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line;
    line.reserve(n + message.size() + 1);
    line.append(prefix, n);
    line.append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t w = ::write(STDERR_FILENO, rest.data(), rest.size());
        // On an error the rest of the line is dropped and the caller is not told.
        if (w <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(w));
    }
}

}  // namespace wardlet::base
