/*
 * Keeps a token in a file and makes identifiers, both from randomHex. Load first tries to accept
 * the file's text and falls through to generating and writing a token when the file is absent or
 * the text too short. The group helpers serve that write alone; an accepted file keeps its owner.
 */
#include "secret/secret.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "secret/random_hex.hpp"

namespace wardlet::secret {
namespace {

// Counts characters of trimmed text, while kTokenBytes counts random bytes, 16 of which become 32
// digits. Generated tokens must stay at or above this minimum, or the next Load would replace
// them.
constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kIDBytes = 8;

std::optional<gid_t> lookupGroup(std::string_view name) {
    std::string key(name);
    long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        struct group grp {};
        struct group* found = nullptr;
        int rc = ::getgrnam_r(key.c_str(), &grp, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. Starting from 1024 the buffer can double up to 1
        // MiB; a lookup still too large then counts as no group.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) return std::nullopt;
        return found->gr_gid;
    }
}

// Owner root and the named group; every failure leaves ownership as it is.
void chownToGroup(int fd, std::string_view group) {
    if (group.empty()) return;
    auto gid = lookupGroup(group);
    if (!gid) return;
    while (::fchown(fd, 0, *gid) != 0 && errno == EINTR) {
    }
}

}  // namespace

Result<std::string> Load(const std::filesystem::path& path, mode_t mode, std::string_view group) {
    mode &= 07777;
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 && errno != ENOENT) return fail(base::sysError("open", path, errno));
    if (fd.get() >= 0) {
        auto content = base::readFd(fd.get(), path);
        if (!content) return fail(content.error());
        std::string_view token = base::trim(*content);
        if (token.size() >= kMinTokenBytes) {
            struct stat st {};
            // 0644 against 0600 has 044 too much and is set to 0600; 0400 has nothing extra and
            // stays. A failed fchmod does not withhold the token.
            if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777 & ~mode) != 0)
                (void)::fchmod(fd.get(), mode);
            return std::string(token);
        }
    }
    auto token = randomHex(kTokenBytes);
    if (!token) return token;
    if (auto st = base::writeFileAtomic(path, *token + "\n", mode, [&](int fd) { chownToGroup(fd, group); }); !st) return fail(st.error());
    return token;
}

std::string NewID() {
    auto id = randomHex(kIDBytes);
    if (!id) {
        // getrandom(2) without flags does not fail on a kernel we run on; an
        // identifier that is not random would be worse than stopping.
        base::logf("newid: {}", id.error().message());
        std::abort();
    }
    return *id;
}

}  // namespace wardlet::secret
