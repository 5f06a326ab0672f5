/*
 * Reads a regular file whole, up to a size limit. The type is checked on the open descriptor and
 * not on the path, so the file checked is the file read, even if the path is replaced in between.
 */
#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/file_io.hpp"

namespace wardlet::app::platform {

Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // can refuse it. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return fail(base::sysError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(base::sysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{}: not a regular file", path.string()));
    auto data = base::readFd(fd.get(), path, limit);
    if (!data) return data;
    // A file of exactly limit bytes passes: with the default, 65536 bytes are returned and 65537
    // are an error.
    if (data->size() > limit) return fail(fmt::format("{}: larger than {} bytes", path.string(), limit));
    return data;
}

}  // namespace wardlet::app::platform
