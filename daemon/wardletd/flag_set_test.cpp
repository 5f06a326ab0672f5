/*
 * Runs command lines through a FlagSet holding one flag of each kind and checks what comes back
 * and what lands in the caller's variables. A table drives Parse: each row gets fresh variables
 * and a fresh set, defines the flags, parses, then compares. The remaining tests check which flags
 * count as given, how Set words its errors, and the exact usage text. The set keeps pointers into
 * the variables, so these are declared ahead of it and outlive it.
 */
#include "wardletd/flag_set.hpp"

#include <gtest/gtest.h>

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;
using Outcome = FlagSet::Parsed::Outcome;

// The starting dns, port and interval differ from the defaults in define, so a row expecting
// defaults also proves that defining a flag stores its default. The switch is false both ways and
// proves nothing there.
struct Vars {
    std::string dns;
    bool on = false;
    std::int64_t port = 0;
    std::chrono::nanoseconds every{};
};

// Stores pointers to the fields of v in fs, so v must stay in place for as long as fs is used.
void define(FlagSet& fs, Vars& v) {
    fs.String(&v.dns, "dns", ":53", "DNS listen address");
    fs.Bool(&v.on, "on", false, "switch");
    fs.Int(&v.port, "port", 5300, "a port");
    fs.Duration(&v.every, "every", 24h, "an interval");
}

TEST(FlagSet, Parse) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Outcome outcome;
        // Compared in full for every outcome, so Ok and Help rows also require an empty message.
        std::string error;
        std::vector<std::string> rest;
        Vars want;  // checked when Ok
    };
    // Repeats the defaults given in define; change both together.
    const Vars defaults{":53", false, 5300, 24h};
    // Applies one change to a copy of the defaults, so a row states only its difference while the
    // untouched fields are still compared.
    auto with = [&](auto change) {
        Vars v = defaults;
        change(v);
        return v;
    };
    // The rows pin the rules for where a value comes from. A leading zero reads as octal: 0755 is
    // 7*64 + 5*8 + 5 = 493. The out-of-range row uses 2^63, one above the largest signed 64-bit
    // value.
    const Case cases[] = {
        {"nothing", {}, Outcome::Ok, "", {}, defaults},
        {"value as next argument",
         {"-dns", "127.0.0.1:5300"},
         Outcome::Ok,
         "",
         {},
         with([](Vars& v) { v.dns = "127.0.0.1:5300"; })},
        {"value after equals, two dashes",
         {"--dns=1.2.3.4:53"},
         Outcome::Ok,
         "",
         {},
         with([](Vars& v) { v.dns = "1.2.3.4:53"; })},
        {"empty value after equals", {"-dns="}, Outcome::Ok, "", {}, with([](Vars& v) {
             // Nothing after "=" is still a value, so the default ":53" is replaced by an empty
             // string.
             v.dns = "";
         })},
        {"next argument taken even with a dash",
         {"-dns", "-on"},
         Outcome::Ok,
         "",
         {},
         with([](Vars& v) { v.dns = "-on"; })},
        {"boolean alone", {"-on"}, Outcome::Ok, "", {}, with([](Vars& v) { v.on = true; })},
        {"boolean with value", {"-on=false"}, Outcome::Ok, "", {}, defaults},
        {"boolean word form", {"-on=T"}, Outcome::Ok, "", {}, with([](Vars& v) { v.on = true; })},
        {"boolean does not take the next argument",
         {"-on", "false"},
         Outcome::Ok,
         "",
         {"false"},
         with([](Vars& v) { v.on = true; })},
        {"integer prefixes", {"-port", "0x1F"}, Outcome::Ok, "", {}, with([](Vars& v) {
             // Hexadecimal by its prefix: 1*16 + 15 = 31.
             v.port = 31;
         })},
        {"integer octal", {"-port=0755"}, Outcome::Ok, "", {}, with([](Vars& v) { v.port = 493; })},
        {"negative integer", {"-port", "-1"}, Outcome::Ok, "", {}, with([](Vars& v) {
             // A flag waiting for its value takes the next argument even when it begins with a
             // dash, so "-1" is not read as a flag.
             v.port = -1;
         })},
        {"duration", {"-every", "1h30m"}, Outcome::Ok, "", {}, with([](Vars& v) {
             v.every = 90min;
         })},
        {"negative duration", {"-every=-5m"}, Outcome::Ok, "", {}, with([](Vars& v) {
             v.every = -5min;
         })},
        {"zero duration", {"-every", "0"}, Outcome::Ok, "", {}, with([](Vars& v) {
             // Zero is accepted without a unit, while the "86400" row further down is refused for
             // lacking one.
             v.every = 0ns;
         })},
        {"last one wins", {"-port", "1", "-port", "2"}, Outcome::Ok, "", {}, with([](Vars& v) {
             // A repeated flag is not an error; the second write replaces the first.
             v.port = 2;
         })},
        {"stops at a non-flag",
         {"-on", "word", "-port", "1"},
         Outcome::Ok,
         "",
         {"word", "-port", "1"},
         with([](Vars& v) { v.on = true; })},
        {"single dash is not a flag", {"-"}, Outcome::Ok, "", {"-"}, defaults},
        {"double dash ends the flags",
         {"--", "-port", "1"},
         Outcome::Ok,
         "",
         {"-port", "1"},
         defaults},
        {"unknown flag", {"-x"}, Outcome::Error, "flag provided but not defined: -x", {}, {}},
        {"unknown flag with value",
         {"--colour=red"},
         Outcome::Error,
         "flag provided but not defined: -colour",
         {},
         {}},
        {"bad integer",
         {"-port", "abc"},
         Outcome::Error,
         "invalid value \"abc\" for flag -port: parse error",
         {},
         {}},
        {"integer out of range",
         {"-port=9223372036854775808"},
         Outcome::Error,
         "invalid value \"9223372036854775808\" for flag -port: value out of range",
         {},
         {}},
        {"fraction",
         {"-port", "5301.5"},
         Outcome::Error,
         "invalid value \"5301.5\" for flag -port: parse error",
         {},
         {}},
        {"duration without unit",
         {"-every", "86400"},
         Outcome::Error,
         "invalid value \"86400\" for flag -every: parse error",
         {},
         {}},
        {"bad boolean",
         {"-on=yes"},
         Outcome::Error,
         "invalid boolean value \"yes\" for -on: parse error",
         {},
         {}},
        {"missing value", {"-dns"}, Outcome::Error, "flag needs an argument: -dns", {}, {}},
        {"three dashes", {"---on"}, Outcome::Error, "bad flag syntax: ---on", {}, {}},
        {"equals without name", {"-=x"}, Outcome::Error, "bad flag syntax: -=x", {}, {}},
        {"-h", {"-h"}, Outcome::Help, "", {}, {}},
        {"--help", {"--help"}, Outcome::Help, "", {}, {}},
        {"help after flags", {"-on", "-help"}, Outcome::Help, "", {}, {}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure message, as all rows share the same check lines.
        SCOPED_TRACE(c.name);
        Vars v;
        FlagSet fs("prog");
        define(fs, v);
        auto p = fs.Parse(c.args);
        EXPECT_EQ(p.outcome, c.outcome);
        EXPECT_EQ(p.error, c.error);
        // Help and Error rows leave rest and want as empty fillers. Comparing them would fail
        // wrongly, since define has already put ":53" into v.dns.
        if (c.outcome != Outcome::Ok) continue;
        EXPECT_EQ(p.rest, c.rest);
        EXPECT_EQ(v.dns, c.want.dns);
        EXPECT_EQ(v.on, c.want.on);
        EXPECT_EQ(v.port, c.want.port);
        EXPECT_EQ(v.every, c.want.every);
    }
}

// Being given is about presence, not about a changed value: both arguments here repeat the
// default, yet both names are recorded and the two absent flags are not.
TEST(FlagSet, GivenCountsFlagsSetToTheirDefault) {
    Vars v;
    FlagSet fs("prog");
    define(fs, v);
    auto p = fs.Parse({"-dns", ":53", "-on=false"});
    EXPECT_EQ(p.given, (std::set<std::string>{"dns", "on"}));
}

TEST(FlagSet, SetUsesTheSameParsers) {
    Vars v;
    FlagSet fs("prog");
    define(fs, v);
    // Underscores may separate digits, as in "1_000" for 1000.
    EXPECT_TRUE(fs.Set("port", "1_000"));
    EXPECT_EQ(v.port, 1000);
    EXPECT_TRUE(fs.Set("on", "true"));
    EXPECT_TRUE(v.on);
    // Set returns the bare parser message; Parse wraps the same text in "invalid value ... for
    // flag".
    EXPECT_EQ(fs.Set("every", "86400").error().message(), "parse error");
    EXPECT_EQ(fs.Set("port", "1.5").error().message(), "parse error");
    // An unknown name is worded differently here than on the command line, where it is "flag
    // provided but not defined".
    EXPECT_EQ(fs.Set("nope", "1").error().message(), "no such flag -nope");
    EXPECT_TRUE(fs.Has("dns"));
    EXPECT_FALSE(fs.Has("nope"));
}

// Flags are added out of order so that the sorted listing cannot come from insertion order.
TEST(FlagSet, UsageSortedWithTypesAndNonZeroDefaults) {
    std::string s, empty;
    bool a = false, t = false;
    std::int64_t n = 0, zero = 0;
    std::chrono::nanoseconds d{}, z{};
    FlagSet fs("prog");
    // Quotes inside the help stay as written, while a string default is shown in quotes of its
    // own.
    fs.String(&s, "name", ":53", "listen \"here\"");
    fs.Bool(&t, "on", true, "on by default");
    fs.Int(&n, "count", 5, "how many");
    fs.Duration(&d, "every", 24h, "how often");
    // An empty string, false, 0 and a zero duration each leave out the "(default ...)" part.
    fs.String(&empty, "zero", "", "no default shown");
    // A boolean with a one-letter name keeps its help on the same line; "-on" already moves it to
    // the next.
    fs.Bool(&a, "a", false, "one letter");
    fs.Int(&zero, "izero", 0, "zero int");
    // A line break in the help continues under the same indentation.
    fs.Duration(&z, "dzero", 0ns, "multi\nline");
    EXPECT_EQ(fs.Usage(),
              "Usage of prog:\n"
              "  -a\tone letter\n"
              "  -count int\n"
              "    \thow many (default 5)\n"
              "  -dzero duration\n"
              "    \tmulti\n"
              "    \tline\n"
              "  -every duration\n"
              "    \thow often (default 24h0m0s)\n"
              "  -izero int\n"
              "    \tzero int\n"
              "  -name string\n"
              "    \tlisten \"here\" (default \":53\")\n"
              "  -on\n"
              "    \ton by default (default true)\n"
              "  -zero string\n"
              "    \tno default shown\n");
}

}  // namespace
}  // namespace wardlet::wardletd
