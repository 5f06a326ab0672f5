#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace wardlet::base {

// A system call's failure in the form our logs use: "open /path: permission denied".
Error sysError(std::string_view op, const std::filesystem::path& path, int err);

// An owned file descriptor, closed when it goes away.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and returns close(2)'s result, so a late write error is seen.
    int close();

  private:
    int fd_;
};

// Everything left to read from fd, or, when that is more than limit bytes,
// only the first limit + 1 (the caller tells the two apart by the size); path
// only names the file in errors.
Result<std::string> readFd(int fd, const std::filesystem::path& path,
                           std::size_t limit = std::string::npos);

// All of data to fd, retrying short writes and interruptions.
Status writeFd(int fd, std::string_view data, const std::filesystem::path& path);

// Writes data to a temporary file in path's directory (created 0755 when
// missing), sets exactly mode on it, calls prepare (e.g. to change its owner),
// syncs it and renames it over path, so a crash leaves either the old file or
// the complete new one, never a partial one.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       const std::function<void(int fd)>& prepare = {});

// Creates dir and its missing parents, each with mode (before the umask).
Status makeDirs(const std::filesystem::path& dir, mode_t mode);

}  // namespace wardlet::base
