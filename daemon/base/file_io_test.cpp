/*
 * Checks readFd's limit through a pipe, with contents below, at and above it.
 */
#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace wardlet::base {
namespace {

TEST(ReadFd, StopsOneBytePastTheLimit) {
    struct Case {
        const char* name;
        std::size_t content;
        std::size_t limit;
        std::size_t want;
    };
    // In the last case the first read takes 4096 bytes, which leaves 904 to the limit, so the
    // second asks for 905 and the total is 5001.
    const Case cases[] = {
        {"no limit", 10000, std::string::npos, 10000},
        {"under the limit", 10, 11, 10},
        {"at the limit", 10, 10, 10},
        {"past the limit", 10, 4, 5},
        {"limit 0", 10, 0, 1},
        {"past the limit across reads", 10000, 5000, 5001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        UniqueFd readEnd(fds[0]);
        {
            // Closed at the end of this block; without that, reads that reach the end would wait
            // forever.
            UniqueFd writeEnd(fds[1]);
            ASSERT_TRUE(writeFd(writeEnd.get(), std::string(c.content, 'x'), "pipe"));
        }
        auto got = readFd(readEnd.get(), "pipe", c.limit);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->size(), c.want);
    }
}

}  // namespace
}  // namespace wardlet::base
