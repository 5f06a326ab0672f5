/*
 * Reads, writes and checks the mode of files for tests, reporting failed mode calls through gtest.
 */
#include "testing/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace wardlet::testing {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& p, std::string_view content, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // chmod, which sets mode whatever the umask.
    std::ofstream(p, std::ios::binary) << content;
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace wardlet::testing
