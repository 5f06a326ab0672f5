/*
 * Silences avahi's warning once per process; the final 0 keeps an existing value.
 */
#include "platform/dnssd_compat.hpp"

#include <cstdlib>
#include <mutex>

namespace wardlet::platform {

void quietCompatLayer() {
    static std::once_flag once;
    std::call_once(once, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
}

}  // namespace wardlet::platform
