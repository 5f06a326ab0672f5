/*
 * Drops enrollment entries that have outlived their limit, keeping one exactly at it, and checks
 * the form of client ids; With sweeps before its callback, so handlers meet no expired entry.
 */
#include "api/enroll.hpp"

#include <algorithm>

namespace wardlet::api {

void Enrollment::sweep(TimePoint now) {
    std::erase_if(s_.pend, [&](const auto& e) { return now - e.second.At > kPendingFor; });
    std::erase_if(s_.ready, [&](const auto& e) { return now - e.second.at > kReadyFor; });
    if (s_.last.size() > kMaxAddresses) s_.last.clear();
}

bool ValidClientID(std::string_view id) {
    if (id.size() < 8 || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

}  // namespace wardlet::api
