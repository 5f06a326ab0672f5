#include "base/ip.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>

#include "base/strings.hpp"

namespace wardlet::base {
namespace {

// The IPv4-mapped prefix ::ffff:0:0/96; the four IPv4 bytes follow it.
constexpr std::array<std::uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IPAddr::isV4() const { return std::memcmp(bytes.data(), kV4Prefix.data(), 12) == 0; }

bool IPAddr::isLoopback() const {
    if (isV4()) return bytes[12] == 127;
    for (int i = 0; i < 15; ++i)
        if (bytes[i] != 0) return false;
    return bytes[15] == 1;
}

std::optional<IPAddr> parseIP(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    char buf[65];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    // inet_pton stops at the first NUL, so without this check text after an embedded one would be
    // ignored.
    if (std::memchr(buf, '\0', text.size()) != nullptr) return std::nullopt;
    IPAddr ip;
    in_addr v4{};
    if (::inet_pton(AF_INET, buf, &v4) == 1) {
        std::memcpy(ip.bytes.data(), kV4Prefix.data(), 12);
        std::memcpy(ip.bytes.data() + 12, &v4, 4);
        return ip;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, buf, &v6) == 1) {
        std::memcpy(ip.bytes.data(), &v6, 16);
        return ip;
    }
    return std::nullopt;
}

std::string formatIP(const IPAddr& ip) {
    const auto& b = ip.bytes;
    if (ip.isV4()) return fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]);

    std::uint16_t groups[8];
    // Bytes are in network order, so 0x20 and 0x01 give the group 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // The longest run of two or more zero groups is compressed; the first wins a tie.
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict comparison lets the first of equal runs win: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (j - i > bestLen && j - i >= 2) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // One less than the run, as the loop's own increment skips the last group.
            i += bestLen - 1;
            continue;
        }
        // After "::" no further colon is due.
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", groups[i]);
    }
    return out;
}

Result<HostPort> splitHostPort(std::string_view hp) {
    auto err = [&](std::string_view why) {
        return fail(fmt::format("address {}: {}", hp, why));
    };
    std::size_t i = hp.rfind(':');
    if (i == std::string_view::npos) return err("missing port in address");
    std::string_view host;
    std::size_t j = 0, k = 0;
    if (!hp.empty() && hp[0] == '[') {
        std::size_t end = hp.find(']');
        if (end == std::string_view::npos) return err("missing ']' in address");
        if (end + 1 == hp.size()) return err("missing port in address");
        // The last colon must directly follow the bracket: "[::1]x:5" fails here.
        if (end + 1 != i) {
            if (hp[end + 1] == ':') return err("too many colons in address");
            return err("missing port in address");
        }
        host = hp.substr(1, end - 1);
        // The bracket checks below start past the pair already matched, so they find only stray
        // ones. Without brackets both start at 0, which is how "a]:5" is refused.
        j = 1;
        k = end + 1;
    } else {
        host = hp.substr(0, i);
        if (host.find(':') != std::string_view::npos) return err("too many colons in address");
    }
    if (hp.substr(j).find('[') != std::string_view::npos) return err("unexpected '[' in address");
    if (hp.substr(k).find(']') != std::string_view::npos) return err("unexpected ']' in address");
    return HostPort{std::string(host), std::string(hp.substr(i + 1))};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

}  // namespace wardlet::base
