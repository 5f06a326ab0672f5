/*
 * Copies at most 15 bytes into a zeroed 16-byte buffer, so the name ends in a null byte even when
 * the view has none.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace wardlet::base {

void setThreadName(std::string_view name) {
    std::array<char, 16> buf{};
    const std::size_t n = std::min(name.size(), buf.size() - 1);
    std::memcpy(buf.data(), name.data(), n);
#if defined(__APPLE__)
    pthread_setname_np(buf.data());
#else
    pthread_setname_np(pthread_self(), buf.data());
#endif
}

}  // namespace wardlet::base
