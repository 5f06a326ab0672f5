/*
 * Points descriptor 2 at a file in a temporary directory and reads that file back on request, so
 * output written past the C++ streams is caught too.
 */
#include "testing/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "testing/files.hpp"

namespace wardlet::testing {

StderrCapture::StderrCapture() {
    const int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The duplicate must be taken before dup2 replaces descriptor 2, or the destructor could not
    // restore it.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

std::string StderrCapture::Text() const { return readFile(dir_ / "stderr"); }

int StderrCapture::Count(const std::string& needle) const {
    std::istringstream in(Text());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace wardlet::testing
