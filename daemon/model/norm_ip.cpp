/*
 * Reduces the text of an address to one canonical spelling by dropping port, zone and brackets
 * before parsing.
 */
#include "model/norm_ip.hpp"

#include "base/ip.hpp"

namespace wardlet::model {

std::string NormIP(std::string_view text) {
    std::string kept;
    if (auto hp = base::splitHostPort(text)) {
        kept = hp->host;
    } else {
        kept = std::string(text);
    }
    if (auto pct = kept.find('%'); pct != std::string::npos) kept.resize(pct);
    // Text without a port can still have its brackets, as [::1] does. s only views kept, so kept
    // must not change from here on.
    std::string_view s = kept;
    while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
    auto ip = base::parseIP(s);
    if (!ip) return {};
    return base::formatIP(*ip);
}

}  // namespace wardlet::model
