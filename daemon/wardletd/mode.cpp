#include "wardletd/mode.hpp"

#include <fmt/format.h>

#include "base/ip.hpp"
#include "base/strings.hpp"

namespace wardlet::wardletd {

bool isLoopback(std::string_view host) {
    if (host == "localhost") return true;
    auto ip = base::parseIP(host);
    return ip && ip->isLoopback();
}

Result<std::string> resolveMode(std::string_view mode, std::string_view apiAddress, bool advertise,
                                std::string_view lanInterface) {
    std::string m = base::toLower(base::trim(mode));
    if (m.empty() || m == "auto") {
        auto hp = base::splitHostPort(apiAddress);
        std::string host = hp ? hp->host : std::string(apiAddress);
        bool server = !isLoopback(host) || advertise || !base::trim(lanInterface).empty();
        return std::string(server ? "server" : "standalone");
    }
    if (m == "server" || m == "standalone") return m;
    return fail(
        fmt::format("invalid -mode {}: must be auto, standalone, or server", base::quote(mode)));
}

}  // namespace wardlet::wardletd
