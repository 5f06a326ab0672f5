/*
 * Wraps POSIX file calls so that failures come back as errors naming the operation and the path.
 * writeFileAtomic builds on the rest: makeDirs prepares the directory, writeFd fills a temporary
 * file owned by a UniqueFd, and only a synced and closed file is renamed into place. The read and
 * write loops carry on after short transfers and EINTR.
 */
#include "base/file_io.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace wardlet::base {

Error sysError(std::string_view op, const std::filesystem::path& path, int err) {
    std::string text = std::strerror(err);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Error(fmt::format("{} {}: {}", op, path.string(), text));
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() {
    int r = ::close(fd_);
    // Cleared whatever close returned, so the destructor cannot close a number that has since been
    // given to another file.
    fd_ = -1;
    return r;
}

Result<std::string> readFd(int fd, const std::filesystem::path& path, std::size_t limit) {
    std::string out;
    char buf[4096];
    while (out.size() <= limit) {
        // One byte past the limit at most, which is how the caller sees it passed.
        std::size_t left = limit - out.size();
        // With limit 4 and 10 bytes waiting, this asks for 5 and the loop ends with size 5. The
        // addition is done only for a small left, so an npos limit cannot overflow.
        std::size_t want = left < sizeof buf ? left + 1 : sizeof buf;
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError("read", path, errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Status writeFd(int fd, std::string_view data, const std::filesystem::path& path) {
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

Status makeDirs(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        // Saved because stat may overwrite errno.
        int err = errno;
        struct stat st {};
        // Any mkdir error is accepted when the directory is there, such as EEXIST for "/" or EROFS
        // on a read-only mount. stat follows links, so a link to a directory counts too.
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail(sysError("mkdir", prefix, err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       const std::function<void(int fd)>& prepare) {
    std::filesystem::path dir = path.parent_path();
    if (auto st = makeDirs(dir.empty() ? "." : dir, 0755); !st) return st;
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string tmpl = (dir / fmt::format(".{}.XXXXXX", path.filename().string())).string();
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(sysError("create", tmpl, errno));
    std::filesystem::path tmp = tmpl;
    // Callers build the error before this runs, so unlink cannot disturb the errno it reports.
    auto cleanup = [&](Error e) {
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };
    // Runs before fchmod because a change of owner can clear the set-user-ID and set-group-ID
    // bits.
    if (prepare) prepare(fd.get());
    // Exactly the asked bits, whatever the creation mask; a failure only
    // leaves mkstemp's 0600, which is never looser.
    (void)::fchmod(fd.get(), mode);
    if (auto st = writeFd(fd.get(), data, tmp); !st) return cleanup(st.error());
    // Synced before the rename, or a crash could leave the new name on incomplete contents.
    if (::fsync(fd.get()) != 0) return cleanup(sysError("sync", tmp, errno));
    if (fd.close() != 0) return cleanup(sysError("close", tmp, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(sysError("rename", path, errno));
    // Make the rename itself durable; the file is in place either way.
    UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) (void)::fsync(dirFd.get());
    return {};
}

}  // namespace wardlet::base
