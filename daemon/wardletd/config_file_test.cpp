/*
 * Exercises config.json from three sides: the text a JSON value becomes, the default file written
 * on a first run, and the merge of a file into the flags. The merge tests go through applyFile,
 * which defines fresh flags, runs applyConfig on a path and hands back the flags, the applied keys
 * or error, and the log lines. Two tables cover bad content and bad files, each case in its own
 * temporary directory. Expected errors are compared as prefixes, since some endings come from the
 * JSON decoder or the system.
 */
#include "wardletd/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "wardletd/flags.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// The number rows cover the decoder's three number types. 18446744073709551615 is 2^64-1, too big
// for int64, so it needs the unsigned branch; 5.0 and 1e3 decode as floats and must still come out
// as whole numbers an integer flag can parse. An array without strings gives the same empty text
// as an empty one.
TEST(ConfigValueText, Forms) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("12h")", "12h"},
        {R"("")", ""},
        {"true", "true"},
        {"false", "false"},
        {"5300", "5300"},
        {"-5", "-5"},
        {"0.5", "0.5"},
        {"5301.5", "5301.5"},
        {"5.0", "5"},
        {"1e3", "1000"},
        {"18446744073709551615", "18446744073709551615"},
        {R"(["9.9.9.9", 5, "1.1.1.1"])", "9.9.9.9,1.1.1.1"},
        {R"([1, true, null])", ""},
        {"[]", ""},
        {"null", ""},
        {R"({"a": "b"})", ""},
    };
    for (const auto& [json, want] : cases)
        EXPECT_EQ(configValueText(base::Json::parse(json)), want) << json;
}

// Runs once as root and once as an ordinary user, since euid changes the pf line and nothing else.
// Two missing directory levels show that the parents are created as well.
TEST(WriteDefaultConfig, ContentsAndModes) {
    for (uid_t euid : {uid_t{0}, uid_t{1000}}) {
        SCOPED_TRACE(euid);
        testing::TempDir tmp;
        fs::path dir = tmp / "x" / "y";
        std::string path = (dir / "config.json").string();
        // mkdir and open clear the umask's bits from the requested mode, so an inherited 077 would
        // turn 0755 into 0700. The umask belongs to the whole process, hence the restore straight
        // after the call, ahead of any assertion that could leave the test.
        mode_t old = ::umask(022);
        auto bytes = writeDefaultConfig(path, euid);
        ::umask(old);
        ASSERT_TRUE(bytes) << bytes.error().message();
        // Compared byte for byte: sorted keys, two-space indent and no newline after the closing
        // brace.
        std::string want =
            "{\n"
            "  \"data\": \"" +
            dir.string() +
            "\",\n"
            "  \"dns\": \"127.0.0.1:5300\",\n"
            "  \"http\": \"127.0.0.1:8553\",\n"
            "  \"mode\": \"standalone\",\n"
            "  \"pf\": " +
            (euid == 0 ? "true" : "false") +
            ",\n"
            "  \"pf-port\": 5300,\n"
            "  \"sysdns\": false,\n"
            "  \"upstream\": [\n"
            "    \"1.1.1.1:53\",\n"
            "    \"9.9.9.9:53\"\n"
            "  ]\n"
            "}";
        EXPECT_EQ(*bytes, want);
        EXPECT_EQ(readFile(path), want);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(tmp / "x"), 0755u);
        EXPECT_EQ(modeOf(dir), 0755u);
    }
}

TEST(WriteDefaultConfig, DataIsTheCleanedDirectory) {
    testing::TempDir tmp;
    // Joining paths keeps the "." component, so the directory reaches the function as a/./b and
    // has to be stored as a/b.
    std::string path = (tmp / "a" / "." / "b" / "config.json").string();
    auto bytes = writeDefaultConfig(path, 1000);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(base::Json::parse(*bytes)["data"], (tmp / "a" / "b").string());
}

TEST(WriteDefaultConfig, FailsWhenTheDirectoryCannotBeMade) {
    testing::TempDir tmp;
    // A regular file stands where the parent directory should be; the error names that file rather
    // than the config path below it.
    writeFile(tmp / "file", "x");
    auto bytes = writeDefaultConfig((tmp / "file" / "config.json").string(), 1000);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "mkdir " + (tmp / "file").string() + ": not a directory");
}

// Flags over an empty environment, config.json at path.
struct Applied {
    Flags flags;
    Result<std::set<std::string>> keys;
    std::vector<std::string> logs;
};

// commandLine holds names only and nothing is parsed, so a flag listed there keeps its built-in
// default. Tests read that default as proof that the file did not touch the flag.
Applied applyFile(const std::string& path, const std::set<std::string>& commandLine = {},
                  uid_t euid = 1000) {
    Applied a;
    // Within this function fs is the flag set, not the std::filesystem alias used elsewhere in the
    // file.
    FlagSet fs("wardletd");
    defineFlags(fs, a.flags, EnvDefaults([](std::string_view) { return std::string(); }), "host");
    a.keys = applyConfig(fs, commandLine, path, euid,
                         [&](std::string_view line) { a.logs.emplace_back(line); });
    return a;
}

TEST(ApplyConfig, ValueFormsAndErrors) {
    struct Case {
        const char* name;
        const char* content;
        std::set<std::string> commandLine;
        std::string error;  // fatal message with PATH for the file's path
        std::set<std::string> applied;
        std::vector<std::string> logs;
        // Left empty when the applied keys and the log lines already say everything about the
        // case.
        std::function<void(const Flags&)> check;
    };
    // Trailing fields left out are empty, which for a successful case means no keys applied and no
    // lines logged. In the repeated-key case dns occurs three times but is reported once, and the
    // repeated "a" inside _c is not reported because only keys of the top-level object are
    // counted.
    const Case cases[] = {
        {"fraction for an integer",
         R"({"pf-port": 5301.5})",
         {},
         R"(config: bad value for "pf-port": parse error)"},
        {"number for a duration",
         R"({"list-refresh": 86400})",
         {},
         R"(config: bad value for "list-refresh": parse error)"},
        {"duration text",
         R"({"list-refresh": "12h"})",
         {},
         "",
         {"list-refresh"},
         {},
         [](const Flags& f) { EXPECT_EQ(f.listRefresh, 12h); }},
        {"array of strings",
         R"({"upstream": ["9.9.9.9", 5, "1.1.1.1"]})",
         {},
         "",
         {"upstream"},
         {},
         [](const Flags& f) { EXPECT_EQ(f.upstream, "9.9.9.9,1.1.1.1"); }},
        {"comma-separated string",
         R"({"fallback": "8.8.8.8:53, 1.0.0.1:53"})",
         {},
         "",
         {"fallback"},
         {},
         [](const Flags& f) { EXPECT_EQ(f.fallback, "8.8.8.8:53, 1.0.0.1:53"); }},
        {"comments and config key", R"({"_note": "x", "config": "y"})", {}, "", {}, {}},
        {"unknown key",
         R"({"colour": "blue"})",
         {},
         "",
         {},
         {R"(config: unknown key "colour" ignored)"}},
        {"command line wins silently",
         R"({"dns": "10.0.0.1:53", "http": ":9"})",
         {"dns"},
         "",
         {"http"},
         {},
         [](const Flags& f) {
             EXPECT_EQ(f.dns, ":53");
             EXPECT_EQ(f.http, ":9");
         }},
        {"a key given twice",
         R"({"dns": "127.0.0.1:1", "_c": {"a": 1, "a": 2}, "dns": "127.0.0.1:2", "dns": "127.0.0.1:3"})",
         {},
         "",
         {"dns"},
         {R"(config: key "dns" given twice; the last one counts)"},
         [](const Flags& f) { EXPECT_EQ(f.dns, "127.0.0.1:3"); }},
        {"an empty address is applied for the check to refuse",
         R"({"dns": "", "http": null})",
         {},
         "",
         {"dns"},
         {},
         [](const Flags& f) {
             // An empty string counts as a value for an address key, while null does not, so dns
             // is overwritten and http keeps its default.
             EXPECT_EQ(f.dns, "");
             EXPECT_EQ(f.http, "127.0.0.1:8553");
         }},
        {"integer forms",
         R"({"pf-port": "0x1F", "retain-days": -5, "slow-ms": 1e3})",
         {},
         "",
         {"pf-port", "retain-days", "slow-ms"},
         {},
         [](const Flags& f) {
             // The string goes to the flag unchanged and is parsed there as hexadecimal: 0x1F is
             // 16 + 15 = 31. The float 1e3 arrives as the text "1000".
             EXPECT_EQ(f.pfPort, 31);
             EXPECT_EQ(f.retainDays, -5);
             EXPECT_EQ(f.slowMs, 1000);
         }},
        {"booleans",
         R"({"debug": true, "doh": "T", "log-queries": false})",
         {},
         "",
         {"debug", "doh", "log-queries"},
         {},
         [](const Flags& f) {
             // "T" is a string the flag's own boolean parser accepts; the other two are JSON
             // booleans turned into words first.
             EXPECT_TRUE(f.debug);
             EXPECT_TRUE(f.doh);
             EXPECT_FALSE(f.logQueries);
         }},
        {"boolean word the parser rejects",
         R"({"debug": "yes"})",
         {},
         R"(config: bad value for "debug": parse error)"},
        {"boolean into a text flag",
         R"({"token": true})",
         {},
         "",
         {"token"},
         {},
         [](const Flags& f) { EXPECT_EQ(f.token, "true"); }},
        {"empty values keep the default",
         R"({"name": "", "dns": null, "http": null, "mode": {}, "upstream": []})",
         {},
         "",
         {},
         {},
         [](const Flags& f) {
             // An empty string, null, an object and an empty array all become empty text, and none
             // of these keys is reported as applied. The empty string is skipped here because name
             // is not an address key.
             EXPECT_EQ(f.name, "host");
             EXPECT_EQ(f.dns, ":53");
             EXPECT_EQ(f.http, "127.0.0.1:8553");
             EXPECT_EQ(f.mode, "auto");
             EXPECT_EQ(f.upstream, "1.1.1.1:53,9.9.9.9:53");
         }},
        {"only null", "null", {}, "", {}, {}},
        {"empty object", "{}", {}, "", {}, {}},
        {"empty file", "", {}, "config: invalid JSON in PATH: "},
        {"not JSON", "{bad", {}, "config: invalid JSON in PATH: "},
        {"array", "[1, 2]", {}, "config: invalid JSON in PATH: expected an object, found array"},
        {"string", R"("x")", {}, "config: invalid JSON in PATH: expected an object, found string"},
        {"trailing text", R"({"dns": ":53"} x)", {}, "config: invalid JSON in PATH: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        std::string path = (tmp / "config.json").string();
        writeFile(path, c.content);
        auto a = applyFile(path, c.commandLine);
        if (!c.error.empty()) {
            ASSERT_FALSE(a.keys.has_value());
            std::string want = c.error;
            // Messages about a bad value name the key and not the file, so the placeholder may be
            // absent.
            if (auto at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
            // Decoder messages are the library's; the prefix is ours.
            EXPECT_TRUE(a.keys.error().message().starts_with(want)) << a.keys.error().message();
            // The remaining fields describe a successful load and have no meaning for an error
            // case.
            continue;
        }
        ASSERT_TRUE(a.keys.has_value()) << a.keys.error().message();
        EXPECT_EQ(*a.keys, c.applied);
        EXPECT_EQ(a.logs, c.logs);
        if (c.check) c.check(a.flags);
    }
}

// With no path there is neither a read nor a default file to write, and every flag stays as
// defined.
TEST(ApplyConfig, EmptyPathAppliesNothing) {
    auto a = applyFile("");
    ASSERT_TRUE(a.keys.has_value());
    EXPECT_TRUE(a.keys->empty());
    EXPECT_TRUE(a.logs.empty());
}

TEST(ApplyConfig, MissingFileIsWrittenThenApplied) {
    testing::TempDir tmp;
    std::string path = (tmp / "x" / "config.json").string();
    // Acting as root puts "pf": true in the written file, so pf staying false below shows that the
    // command line also wins over a file created in the same call.
    auto a = applyFile(path, {"dns", "pf"}, 0);
    ASSERT_TRUE(a.keys.has_value()) << a.keys.error().message();
    // The default file has eight keys; without dns and pf six remain. sysdns is among them
    // although its value is false, because "false" is not empty text.
    EXPECT_EQ(*a.keys,
              (std::set<std::string>{"data", "http", "mode", "pf-port", "sysdns", "upstream"}));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(a.flags.data, (tmp / "x").string());
    EXPECT_EQ(a.flags.mode, "standalone");
    EXPECT_EQ(a.flags.dns, ":53") << "given on the command line";
    EXPECT_FALSE(a.flags.pf) << "given on the command line";
    EXPECT_TRUE(a.logs.empty());
}

// Anything at the path that is not a readable regular file of at most 1 MiB
// stops start-up with one line naming the path and the cause: starting on the
// built-in defaults instead would serve DNS on every interface.
TEST(ApplyConfig, RefusesWhatIsNotAConfigFile) {
    struct Case {
        const char* name;
        std::function<std::string(const testing::TempDir&)> setUp;  // returns the path
        std::string error;  // PATH stands for the path
    };
    auto inTmp = [](const testing::TempDir& tmp) { return (tmp / "config.json").string(); };
    // Returns a set-up step that makes config.json a link to target. The captures are by value
    // because the step runs long after this call has returned. A relative target is resolved from
    // the link's own directory, so missing.json is looked for inside the temporary directory.
    auto linkTo = [inTmp](fs::path target) {
        return [inTmp, target](const testing::TempDir& tmp) {
            fs::create_symlink(target, inTmp(tmp));
            return inTmp(tmp);
        };
    };
    const Case cases[] = {
        {"a directory",
         [inTmp](const testing::TempDir& tmp) {
             // Opening a directory read-only succeeds, so it takes the check after fstat to refuse
             // it.
             fs::create_directory(inTmp(tmp));
             return inTmp(tmp);
         },
         "config: read PATH: is a directory"},
        {"a path through a file",
         [](const testing::TempDir& tmp) {
             // lstat fails with ENOTDIR here, not ENOENT, so this must not pass for a first run
             // and trigger the default file.
             writeFile(tmp / "file", "x");
             return (tmp / "file" / "config.json").string();
         },
         "config: stat PATH: not a directory"},
        {"a dangling symbolic link", linkTo("missing.json"),
         "config: open PATH: dangling symbolic link"},
        {"a symbolic link loop",
         [inTmp](const testing::TempDir& tmp) {
             // The link points at itself: lstat sees the link and succeeds, and only the open that
             // follows it fails.
             fs::create_symlink("config.json", inTmp(tmp));
             return inTmp(tmp);
         },
         "config: open PATH: too many levels of symbolic links"},
        // Write-only even for root, so the test holds whoever runs it.
        {"permission denied", linkTo("/proc/sys/vm/drop_caches"),
         "config: open PATH: permission denied"},
        {"a FIFO does not stall start-up",
         [inTmp](const testing::TempDir& tmp) {
             // Nobody opens the writing end, so a blocking open would hang the test instead of
             // failing it.
             EXPECT_EQ(::mkfifo(inTmp(tmp).c_str(), 0600), 0);
             return inTmp(tmp);
         },
         "config: read PATH: not a regular file"},
        {"an endless device", linkTo("/dev/zero"), "config: read PATH: not a regular file"},
        {"larger than 1 MiB",
         [inTmp](const testing::TempDir& tmp) {
             writeFile(inTmp(tmp), "{}");
             // Grows the file to 1048577 bytes, one past the limit. The added bytes are zeros and
             // not valid JSON, so the expected message also shows that the size is checked before
             // any parsing.
             fs::resize_file(inTmp(tmp), (1 << 20) + 1);
             return inTmp(tmp);
         },
         "config: read PATH: larger than 1 MiB"},
        {"nested too deeply",
         [inTmp](const testing::TempDir& tmp) {
             // The text before the brackets is 6 bytes long and its object is level 1, so the 64th
             // bracket, at byte 70, opens level 65 and is the first one refused.
             writeFile(inTmp(tmp), R"({"_": )" + std::string(100000, '[') + "}");
             return inTmp(tmp);
         },
         "config: invalid JSON in PATH: parse error at byte 70: nested deeper than 64 levels"},
        // Nothing can be created under /proc, not even by root.
        {"a default that cannot be written",
         [](const testing::TempDir&) { return std::string("/proc/wardlet-test-none/config.json"); },
         "config: write default PATH: mkdir /proc/wardlet-test-none: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        std::string path = c.setUp(tmp);
        // Taken without following links, so a link replaced by a regular file would show up in the
        // comparison at the end. A path that does not exist gives not_found both times.
        auto before = fs::symlink_status(path).type();
        auto a = applyFile(path);
        ASSERT_FALSE(a.keys.has_value());
        std::string want = c.error;
        // Every error in this table must contain PATH: without it find returns npos and replace
        // throws.
        want.replace(want.find("PATH"), 4, path);
        EXPECT_TRUE(a.keys.error().message().starts_with(want)) << a.keys.error().message();
        EXPECT_TRUE(a.logs.empty());
        EXPECT_EQ(fs::symlink_status(path).type(), before) << "left as it was";
    }
}

TEST(ApplyConfig, ReadsThroughSymbolicLinksUpToTheLimit) {
    testing::TempDir tmp;
    // Exactly 1 MiB of JSON object, padded inside a comment key.
    std::string doc = R"({"dns": "127.0.0.1:5353", "_pad": ")";
    // The 2 leaves room for the closing quote and brace, which brings the document to exactly
    // 1048576 bytes. The limit is inclusive, so this size must load while one byte more is refused
    // above.
    doc += std::string((1 << 20) - doc.size() - 2, 'x') + "\"}";
    ASSERT_EQ(doc.size(), 1u << 20);
    writeFile(tmp / "real.json", doc);
    fs::create_symlink("real.json", tmp / "config.json");
    auto a = applyFile((tmp / "config.json").string());
    ASSERT_TRUE(a.keys.has_value()) << a.keys.error().message();
    // _pad is missing because keys starting with an underscore are passed over before the flag
    // lookup.
    EXPECT_EQ(*a.keys, std::set<std::string>{"dns"});
    EXPECT_EQ(a.flags.dns, "127.0.0.1:5353");
}

}  // namespace
}  // namespace wardlet::wardletd
