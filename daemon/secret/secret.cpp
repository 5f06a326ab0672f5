#include "secret/secret.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "secret/random_hex.hpp"

namespace wardlet::secret {
namespace {

constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kIDBytes = 8;

// "open /path: permission denied", as system errors read elsewhere in our logs.
Error sysError(std::string_view op, const std::filesystem::path& path, int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Error(fmt::format("{} {}: {}", op, path.string(), text));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close (a late write error) is reported.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

Result<std::string> readAll(int fd, const std::filesystem::path& path) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError("read", path, errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Status writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError("write", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Like mkdir -p with mode 0755 for every directory it creates.
Status makeDirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0755) == 0) continue;
        int err = errno;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail(sysError("mkdir", prefix, err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

std::optional<gid_t> lookupGroup(std::string_view name) {
    std::string key(name);
    long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        struct group grp {};
        struct group* found = nullptr;
        int rc = ::getgrnam_r(key.c_str(), &grp, buf.data(), buf.size(), &found);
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

// Writes the token through a temporary file in the same directory and renames
// it into place, so a crash leaves either the old file or the complete new one.
Status writeToken(const std::filesystem::path& path, std::string_view content, mode_t mode,
                  std::string_view group) {
    std::filesystem::path dir = path.parent_path();
    if (auto st = makeDirs(dir); !st) return st;
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(sysError("create", tmpl, errno));
    std::filesystem::path tmp = tmpl;
    auto cleanup = [&](Error e) {
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };
    chownToGroup(fd.get(), group);
    // Exactly the asked bits, whatever the creation mask; a failure only
    // leaves mkstemp's 0600, which is never looser.
    (void)::fchmod(fd.get(), mode);
    if (auto st = writeAll(fd.get(), content, tmp); !st) return cleanup(st.error());
    if (::fsync(fd.get()) != 0) return cleanup(sysError("sync", tmp, errno));
    if (fd.close() != 0) return cleanup(sysError("close", tmp, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(sysError("rename", path, errno));
    // Make the rename itself durable; the token is in place either way.
    Fd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) (void)::fsync(dirFd.get());
    return {};
}

}  // namespace

Result<std::string> Load(const std::filesystem::path& path, mode_t mode, std::string_view group) {
    mode &= 07777;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 && errno != ENOENT) return fail(sysError("open", path, errno));
    if (fd.get() >= 0) {
        auto content = readAll(fd.get(), path);
        if (!content) return fail(content.error());
        std::string_view token = base::trim(*content);
        if (token.size() >= kMinTokenBytes) {
            struct stat st {};
            if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777 & ~mode) != 0)
                (void)::fchmod(fd.get(), mode);
            return std::string(token);
        }
    }
    auto token = randomHex(kTokenBytes);
    if (!token) return token;
    if (auto st = writeToken(path, *token + "\n", mode, group); !st) return fail(st.error());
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
