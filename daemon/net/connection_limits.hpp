#pragma once

// How many connections one server takes, and why it refuses one.

#include <cstddef>
#include <string_view>

namespace wardlet::net {

// At most `perAddress` connections from one source address (`perLoopback`
// from a loopback one) and `total` in all, of which the last
// `loopbackReserve` are kept for loopback peers, so the host itself (health
// checks, the dashboard and app on the machine) still gets in when the network
// has taken the rest. A connection over the total takes the place of the
// connection that has waited longest for a request; with none waiting it is
// refused.
struct ConnectionLimits {
    std::size_t total = 1024;
    std::size_t perAddress = 128;
    std::size_t perLoopback = 256;
    std::size_t loopbackReserve = 64;
};

enum class Refusal { kNone, kPerAddress, kTotal };
inline constexpr Refusal kRefusals[] = {Refusal::kPerAddress, Refusal::kTotal};

// The label of a refusal in metrics and logs: "per_address", "total".
std::string_view RefusalName(Refusal r);

}  // namespace wardlet::net
