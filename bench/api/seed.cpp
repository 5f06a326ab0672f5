// Fills a data directory for bench/api/run through the store's own
// operations: CLIENTS enrolled clients, each with one address and a token
// (written to TOKENS as "id token" lines), and ROWS query-log rows over the
// day before now, Zipf-distributed names from those clients. A few rows of one
// rare name give the searches something to find at the far end of a scan.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "store/store.hpp"

using namespace wardlet;

namespace {

constexpr int kDomains = 20'000;
constexpr std::int64_t kDayMs = 24LL * 3'600'000;
constexpr const char* kRareName = "rare-needle.bench.example";

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s DATA_DIR ROWS CLIENTS TOKENS\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage(argv[0]);
    const std::int64_t rows = std::stoll(argv[2]);
    const int clients = std::stoi(argv[3]);
    auto fail = [](const char* what, const Error& e) {
        std::fprintf(stderr, "api_bench_seed: %s: %s\n", what, e.message().c_str());
        return 1;
    };
    // The store's clock follows the rows, so the aggregates fold as in a lived day.
    base::FakeClock clock;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(now - kDayMs)));
    auto opened = store::Store::Open(argv[1], clock);
    if (!opened) return fail("open", opened.error());
    auto& st = **opened;

    std::FILE* tokens = std::fopen(argv[4], "w");
    if (!tokens) return usage(argv[0]);
    std::vector<std::string> ips;
    for (int c = 0; c < clients; ++c) {
        const std::string id = fmt::format("{:016x}", 0xbe7c000000000000ULL + static_cast<unsigned>(c));
        ips.push_back(fmt::format("10.77.{}.{}", c / 200, 10 + c % 200));
        if (auto t = st.TouchClient(id, fmt::format("bench-{}", c), ips.back()); !t) return fail("client", t.error());
        auto tok = st.IssueToken(id);
        if (!tok) return fail("token", tok.error());
        fmt::print(tokens, "{} {}\n", id, *tok);
    }
    std::fclose(tokens);

    std::mt19937_64 rng(20261226);
    std::vector<double> cdf;
    double sum = 0;
    for (int k = 1; k <= kDomains; ++k) cdf.push_back(sum += 1.0 / std::pow(k, 1.05));
    for (auto& c : cdf) c /= sum;
    std::vector<std::string> names;
    for (int k = 0; k < kDomains; ++k) names.push_back(fmt::format("host{}.site{}.example", k % 7, k));
    std::uniform_real_distribution<double> u(0, 1);

    std::vector<model::Query> batch;
    batch.reserve(2048);
    for (std::int64_t i = 0; i < rows; ++i) {
        model::Query q;
        q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(now - kDayMs + i * kDayMs / rows));
        const auto rank = static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
        q.Domain = i % (rows / 4 + 1) == 7 ? kRareName : names[std::min(rank, names.size() - 1)];
        q.QType = rng() % 4 == 0 ? "AAAA" : "A";
        q.Client = ips[rng() % ips.size()];
        q.Blocked = rank % 5 == 0;
        q.Cached = !q.Blocked && rng() % 2 == 0;
        q.Millis = static_cast<double>(rng() % 50000) / 1000.0;
        if (!q.Blocked && !q.Cached) q.Upstream = "127.0.0.53:53";
        batch.push_back(std::move(q));
        if (batch.size() == batch.capacity() || i == rows - 1) {
            clock.Set(batch.back().Time);
            if (auto done = st.InsertQueries(batch); !done) return fail("insert", done.error());
            batch.clear();
        }
    }
    if (auto done = st.Close(); !done) return fail("close", done.error());
    return 0;
}
