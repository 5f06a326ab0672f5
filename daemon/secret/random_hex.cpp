/*
 * Fills a buffer from getrandom(2) and spells it out as hex digits, handing a failed call back as
 * an error.
 */
#include "secret/random_hex.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace wardlet::secret {

Result<std::string> randomHex(std::size_t n) {
    std::vector<unsigned char> buf(n);
    std::size_t got = 0;
    while (got < n) {
        // Large requests may be cut short by a signal, so each pass asks for the n - got bytes
        // still missing.
        ssize_t r = ::getrandom(buf.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("getrandom: {}", std::strerror(errno)));
        }
        got += static_cast<std::size_t>(r);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned char b : buf) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace wardlet::secret
