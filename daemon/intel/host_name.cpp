/*
 * Checks a name in one pass, counting the bytes of the current label and starting over at each
 * dot.
 */
#include "intel/host_name.hpp"

namespace wardlet::intel {

bool isStrictHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok || ++label > 63) return false;
    }
    // Zero means a final dot, so "example.com." is refused.
    return label > 0;
}

}  // namespace wardlet::intel
