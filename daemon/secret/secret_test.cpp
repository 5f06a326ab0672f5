/*
 * Runs Load on real files in temporary directories and checks the returned text together with what
 * is left on disk: content, permission bits, owner and directory entries. NewID is checked for
 * length, digits and difference between calls. Some checks depend on running as root and are left
 * out when the process has the wrong user. Umask and TestGroup change state outside the test's own
 * directory and undo it in their destructors.
 */
#include "secret/secret.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::secret {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// Also true for an empty string, so callers check the length separately.
bool isLowerHex(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Sorted because directory_iterator promises no order and the result is compared as a whole
// vector.
std::vector<std::string> dirEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// umask returns the previous mask, which the destructor puts back. The mask belongs to the whole
// process, so files created by other threads during this scope are affected too.
class Umask {
  public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Generated expects a new token in the file, Accepted the old text returned and the file
// unchanged, and Error a failed Load that has not replaced what was at the path.
enum class Want { Generated, Accepted, Error };

// The token path in a fresh data directory under root, after writing content
// there (nothing when content is empty).
fs::path tokenIn(const fs::path& root) {
    fs::create_directory(root / "data");
    return root / "data" / "api-token";
}

TEST(Load, ContentCases) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& root)> setup;  // returns the token path
        Want want;
        std::string token;  // for Accepted
        bool rootDefeats = false;
    };
    auto withContent = [](std::string content, mode_t mode = 0600) {
        // Captured by copy, since the returned function runs after withContent's own parameters
        // are gone.
        return [content, mode](const fs::path& root) {
            fs::path p = tokenIn(root);
            writeFile(p, content, mode);
            return p;
        };
    };
    // The fifteen-byte case is 19 bytes long with its blanks, so it would pass the minimum of 16
    // if the length were taken before trimming. The next case has exactly 16 bytes left after
    // trimming and must pass.
    const Case cases[] = {
        {"missing file", tokenIn, Want::Generated},
        {"empty file", withContent(""), Want::Generated},
        {"too short", withContent("abc"), Want::Generated},
        {"fifteen bytes inside blanks", withContent("  0123456789abcde \n"), Want::Generated},
        {"sixteen bytes inside blanks and newlines", withContent(" \n\t0123456789ABCDEF\n\n "),
         Want::Accepted, "0123456789ABCDEF"},
        {"any characters count", withContent("not hex at all, but long\n"), Want::Accepted,
         "not hex at all, but long"},
        {"directory at the path",
         [](const fs::path& root) {
             // A directory can be opened read-only, so this failure comes from reading it and not
             // from the open.
             fs::path p = tokenIn(root);
             fs::create_directory(p);
             return p;
         },
         Want::Error},
        {"parent is a file",
         [](const fs::path& root) {
             // open reports ENOTDIR here, not ENOENT, so Load must return an error instead of
             // treating the token as missing.
             writeFile(root / "data", "x");
             return root / "data" / "api-token";
         },
         Want::Error},
        {"unreadable file", withContent("0123456789abcdef0123\n", 0000), Want::Error, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootDefeats && ::geteuid() == 0) continue;  // root reads any file
        testing::TempDir tmp;
        fs::path path = c.setup(tmp.path());
        std::string before = fs::is_regular_file(path) ? readFile(path) : "";

        auto got = Load(path, 0600, "");
        switch (c.want) {
            case Want::Generated:
                ASSERT_TRUE(got) << got.error().message();
                EXPECT_EQ(got->size(), 32u);
                EXPECT_TRUE(isLowerHex(*got)) << *got;
                EXPECT_EQ(readFile(path), *got + "\n");
                EXPECT_EQ(modeOf(path), 0600u);
                EXPECT_EQ(dirEntries(path.parent_path()), std::vector<std::string>{"api-token"})
                    << "no temporary file left behind";
                break;
            case Want::Accepted:
                ASSERT_TRUE(got) << got.error().message();
                EXPECT_EQ(*got, c.token);
                EXPECT_EQ(readFile(path), before) << "accepted file is left as it is";
                break;
            case Want::Error:
                EXPECT_FALSE(got);
                // Load must not have put anything into the directory. When the parent is a file
                // the path is neither kind, and only the failed result is checked.
                if (fs::is_directory(path)) {
                    EXPECT_TRUE(fs::is_empty(path));
                } else if (fs::is_regular_file(path)) {
                    EXPECT_EQ(readFile(path), before);
                }
                break;
        }
    }
}

TEST(Load, AcceptedFilePermissionsOnlyTightened) {
    struct Case {
        const char* name;
        mode_t existing;
        mode_t asked;
        mode_t want;
    };
    // The bits are compared one by one, but the fix sets the whole mode. 0604 asked for 0640 has
    // the extra bit 004, so fchmod sets 0640 and the group gains read; 0600 asked for 0640 has no
    // extra bit and is left alone.
    const Case cases[] = {
        {"world readable tightened", 0644, 0600, 0600},
        {"stricter kept", 0400, 0600, 0400},
        {"group bit not asked kept off", 0600, 0640, 0600},
        {"other bit removed, asked group bit given", 0604, 0640, 0640},
        {"exact kept", 0640, 0640, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        fs::path path = tmp / "relay.token";
        writeFile(path, "0123456789abcdef0123456789abcdef\n", c.existing);
        auto got = Load(path, c.asked, "");
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(modeOf(path), c.want);
    }
}

TEST(Load, AcceptedFileKeepsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    testing::TempDir tmp;
    fs::path path = tmp / "relay.token";
    writeFile(path, "0123456789abcdef\n", 0640);
    // Numeric ids need no account behind them. 1234 differs from user 0 and group 0, which the
    // file would get if Load applied the group it is asked for to an accepted file.
    ASSERT_EQ(::chown(path.c_str(), 1234, 1234), 0);
    ASSERT_TRUE(Load(path, 0640, "root"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
}

// A group made for one test and removed afterwards.
class TestGroup {
  public:
    // The process id in the name keeps test processes running at the same time from fighting over
    // one group.
    TestGroup() : name_("wlt" + std::to_string(::getpid())) {
        // When groupadd is absent or refuses, ok_ stays false: the test drops its group case, and
        // the destructor does not delete a group it did not make.
        ok_ = std::system(("groupadd " + name_ + " 2>/dev/null").c_str()) == 0;
    }
    ~TestGroup() {
        if (ok_) (void)std::system(("groupdel " + name_ + " 2>/dev/null").c_str());
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    bool ok_ = false;
};

TEST(Load, NewFileModeAndGroup) {
    // Stays empty without root, so groupadd is not even tried. Declared outside the loop, the
    // group lives until all cases have run.
    std::optional<TestGroup> group;
    if (::geteuid() == 0) group.emplace();
    struct Case {
        const char* name;
        std::string group;
        bool groupExists;
    };
    std::vector<Case> cases = {
        {"no group", "", false},
        {"group that does not exist", "wardlet-no-such-group", false},
    };
    if (group && group->ok()) cases.push_back({"existing group", group->name(), true});

    // Under this mask a file merely created with 0640 would end up as 0600, so finding 0640 shows
    // that the bits were set explicitly.
    Umask restrictive(0077);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        fs::path path = tmp / "relay.token";
        auto got = Load(path, 0640, c.group);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(modeOf(path), 0640u) << "exact bits whatever the creation mask";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (c.groupExists) {
            struct group* gr = ::getgrnam(c.group.c_str());
            ASSERT_NE(gr, nullptr);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, gr->gr_gid);
        } else {
            // An unknown group is not an error: Load succeeds and the file stays with the ids of
            // the process.
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, ::getegid());
        }
    }
}

TEST(Load, CreatesMissingDirectories) {
    // Pins the mask, because the modes of newly made directories depend on it and the caller's own
    // could differ.
    Umask usual(0022);
    testing::TempDir tmp;
    fs::path path = tmp / "a" / "b" / "api-token";
    auto got = Load(path, 0600, "");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(modeOf(tmp / "a"), 0755u);
    EXPECT_EQ(modeOf(tmp / "a" / "b"), 0755u);
    EXPECT_EQ(readFile(path), *got + "\n");
    // The second call finds the token it wrote.
    auto again = Load(path, 0600, "");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got);
}

TEST(Load, ReplacesShortFileByRename) {
    testing::TempDir tmp;
    fs::path path = tmp / "api-token";
    writeFile(path, "abc");
    // The old inode keeps its content: the new token arrived by rename, not
    // by truncating the file in place.
    ASSERT_EQ(::link(path.c_str(), (tmp / "old").c_str()), 0);
    auto got = Load(path, 0600, "");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(readFile(tmp / "old"), "abc");
    EXPECT_EQ(readFile(path), *got + "\n");
}

TEST(NewID, SixteenLowerHexDigitsAndFresh) {
    std::string a = NewID();
    std::string b = NewID();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(b.size(), 16u);
    EXPECT_TRUE(isLowerHex(a)) << a;
    EXPECT_TRUE(isLowerHex(b)) << b;
    // Two draws of 64 random bits agree by chance once in 2^64, so a failure here means the ids
    // repeat.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace wardlet::secret
