// wardlet-seed -data DIR [-seed N] [-now-ms MS] [-days N] [-per-hour N]
//              [-list-base URL] [-ai-url URL]
// Seeds a new data directory and prints what it wrote as one JSON line.
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "seed/seed.hpp"

namespace {

using namespace wardlet;

// The whole text has to be a number: "30x" stops at the x and fails, as do an empty text, a
// leading plus or blank, and a value too large for the type of out.
bool number(const std::string& text, auto& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

int usage() {
    std::fputs(
        "usage: wardlet-seed -data DIR [-seed N] [-now-ms MS] [-days N] [-per-hour N] "
        "[-list-base URL] [-ai-url URL]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string, std::less<>> args;
    // Takes flags and values in pairs. A flag given twice keeps its last value, and a last flag
    // without a value is not stored.
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    // argc counts the program name, so complete pairs make it odd: "-data DIR" gives 3. An even
    // count means a value is missing.
    if (argc % 2 == 0 || !args.contains("-data")) return usage();

    seed::Config cfg;
    // Only the default; runs that should produce the same history need -now-ms.
    cfg.NowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    for (const auto& [k, v] : args) {
        bool ok = true;
        if (k == "-seed")
            ok = number(v, cfg.Seed);
        else if (k == "-now-ms")
            ok = number(v, cfg.NowMs);
        else if (k == "-days")
            ok = number(v, cfg.Days) && cfg.Days > 0;
        else if (k == "-per-hour")
            ok = number(v, cfg.QueriesPerHour) && cfg.QueriesPerHour > 0;
        else if (k == "-list-base")
            cfg.ListBase = v;
        else if (k == "-ai-url")
            cfg.AIBaseURL = v;
        else
            ok = k == "-data";
        if (!ok) return usage();
    }

    // Built after the flags are read, so the store's clock starts at the same NowMs that the
    // history ends at.
    const base::FakeClock clock{base::Clock::time_point(std::chrono::milliseconds(cfg.NowMs))};
    auto st = store::Store::Open(args["-data"], clock);
    if (!st) {
        std::fprintf(stderr, "wardlet-seed: %s\n", st.error().message().c_str());
        return 1;
    }
    auto seeded = seed::Seed(**st, cfg);
    // Closes the store even when seeding failed. If both fail, the seeding error is the one
    // printed.
    auto closed = (*st)->Close();
    if (!seeded || !closed) {
        std::fprintf(stderr, "wardlet-seed: %s\n",
                     (!seeded ? seeded.error() : closed.error()).message().c_str());
        return 1;
    }
    std::printf("%s\n", base::dumpJson(toJson(*seeded)).c_str());
    return 0;
}
