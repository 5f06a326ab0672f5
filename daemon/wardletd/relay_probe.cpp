#include "wardletd/relay_probe.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "wardletd/address_check.hpp"

namespace wardlet::wardletd {

Result<std::string> relayProbe(const EnvLookup& env) {
    std::string probe(base::trim(env("WARDLET_RELAY_PROBE")));
    if (probe.empty()) return std::string(kRelayProbeDefault);
    if (auto st = checkResolverAddress(probe); !st)
        return fail(fmt::format("invalid WARDLET_RELAY_PROBE {}: {}", base::quote(probe), st.error().message()));
    return probe;
}

}  // namespace wardlet::wardletd
