/*
 * Rewrites small configuration files without changing their permissions, and reads them with a
 * size cap.
 */
#include "sysdns/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/file_io.hpp"

namespace wardlet::sysdns {

Status writeKeepingMode(const std::filesystem::path& path, std::string_view data, mode_t newMode) {
    struct stat st {};
    // The mask drops the file type bits and keeps setuid, setgid and sticky. If stat fails for
    // whatever reason, newMode applies.
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newMode;
    return base::writeFileAtomic(path, data, mode);
}

Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(base::sysError("open", path, errno));
    auto text = base::readFd(fd.get(), path, limit);
    if (!text) return text;
    // A file of exactly limit bytes passes.
    if (text->size() > limit) return fail(fmt::format("read {}: larger than {} bytes", path.string(), limit));
    return text;
}

}  // namespace wardlet::sysdns
