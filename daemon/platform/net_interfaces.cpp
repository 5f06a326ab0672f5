#include "platform/net_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace wardlet::platform {
namespace {

constexpr std::size_t kV4Offset = 12;  // where IPv4 bytes sit in a mapped address

// The prefix length that a network mask stands for: its leading one bits.
int maskLength(const std::uint8_t* mask, std::size_t n) {
    int len = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int ones = std::countl_one(mask[i]);
        len += ones;
        if (ones < 8) break;
    }
    return len;
}

// The mask bytes of a netmask address of the given family. BSD kernels hand out
// masks with a shortened length and sometimes no family; the bytes past the
// given length are zero.
std::size_t maskBytes(const sockaddr* mask, int family, std::uint8_t* out) {
    const std::size_t n = family == AF_INET ? 4 : 16;
    const std::size_t at = family == AF_INET ? offsetof(sockaddr_in, sin_addr) : offsetof(sockaddr_in6, sin6_addr);
    std::size_t avail = n;
#if defined(__APPLE__) || defined(__FreeBSD__)
    avail = mask->sa_len > at ? std::min<std::size_t>(n, mask->sa_len - at) : 0;
#endif
    std::memset(out, 0, n);
    std::memcpy(out, reinterpret_cast<const std::uint8_t*>(mask) + at, avail);
    return n;
}

std::optional<InterfaceAddress> interfaceAddress(const ifaddrs& ifa) {
    if (ifa.ifa_netmask == nullptr) return std::nullopt;
    auto ip = sockaddrIP(ifa.ifa_addr);
    if (!ip) return std::nullopt;
    std::uint8_t mask[16];
    std::size_t n = maskBytes(ifa.ifa_netmask, ifa.ifa_addr->sa_family, mask);
    return InterfaceAddress{*ip, maskLength(mask, n)};
}

}  // namespace

bool InterfaceAddress::contains(const base::IPAddr& other) const {
    if (ip.isV4() != other.isV4()) return false;
    int bits = ip.isV4() ? static_cast<int>(kV4Offset) * 8 + std::clamp(prefixLength, 0, 32)
                         : std::clamp(prefixLength, 0, 128);
    int whole = bits / 8;
    if (std::memcmp(ip.bytes.data(), other.bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
    if (bits % 8 == 0) return true;
    auto keep = static_cast<std::uint8_t>(0xff << (8 - bits % 8));
    return (ip.bytes[whole] & keep) == (other.bytes[whole] & keep);
}

std::optional<base::IPAddr> sockaddrIP(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    base::IPAddr ip;
    if (sa->sa_family == AF_INET) {
        ip.bytes[10] = ip.bytes[11] = 0xff;
        std::memcpy(ip.bytes.data() + kV4Offset, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return ip;
    }
    if (sa->sa_family == AF_INET6) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
#if defined(__APPLE__) || defined(__FreeBSD__)
        // These kernels embed a link-local address's scope in its second word.
        if (ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80) ip.bytes[2] = ip.bytes[3] = 0;
#endif
        return ip;
    }
    return std::nullopt;
}

Result<std::vector<NetInterface>> SystemInterfaceProvider::Interfaces() const {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return fail(fmt::format("getifaddrs: {}", std::strerror(errno)));
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);

    // One entry per address (and per link on some systems): gather them by name,
    // keeping the order in which names first appear.
    std::vector<NetInterface> out;
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const NetInterface& n) { return n.name == ifa->ifa_name; });
        if (it == out.end()) {
            NetInterface n;
            n.name = ifa->ifa_name;
            n.index = ::if_nametoindex(ifa->ifa_name);
            n.up = (ifa->ifa_flags & IFF_UP) != 0;
            n.multicast = (ifa->ifa_flags & IFF_MULTICAST) != 0;
            n.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
            it = out.insert(out.end(), std::move(n));
        }
        if (auto a = interfaceAddress(*ifa)) it->addresses.push_back(*a);
    }
    return out;
}

}  // namespace wardlet::platform
