// The query-log writer's cpu time per row on a log that already names a
// million domains, as the DNS benchmark's runs leave it: rows of a thousand
// names asked again and again (cache hits), rows drawn uniformly over the
// million (blocked names, most of them not in the log yet), and rows of names
// never seen (misses). Each is the writer's own work per batch, as its task
// does it: the insert, the fold of the tail when due, the client stamping.
// Usage: log_writer_bench [names [rows per case [cases]]], cases a comma list
// of hits, blocked_uniform, misses (all by default). Prints a table and one
// line of name=value figures.

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "testing/temp_dir.hpp"

using namespace wardlet;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBatch = 2048;  // the writer task's batch

double threadCpuUs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string blockedName(std::uint64_t k) { return fmt::format("t{:x}q{}.ads{}.example", k * 2654435761u, k, k % 997); }

struct Case {
    std::string name;
    double cpuUsPerRow = 0;
    double rowsPerS = 0;
};

// Writes rows records made by next, batch by batch, timing the writer's work.
Case write(store::Store& s, std::string name, std::size_t rows, const std::function<std::string()>& next) {
    std::vector<model::Query> batch;
    batch.reserve(kBatch);
    store::ClientSet clients;
    double cpu = 0;
    const auto t0 = steady::now();
    for (std::size_t done = 0; done < rows;) {
        batch.clear();
        for (; batch.size() < kBatch && done < rows; ++done) {
            model::Query q;
            q.Time = std::chrono::system_clock::now();
            q.Domain = next();
            q.QType = "A";
            q.Client = "127.0.0.1";
            q.Blocked = true;
            batch.push_back(std::move(q));
        }
        const double c0 = threadCpuUs();
        if (auto st = s.InsertQueries(batch); !st) fmt::print(stderr, "insert: {}\n", st.error().message());
        clients.clear();
        for (const auto& q : batch) clients.insert(q.Client);
        s.NoteClients(clients);
        cpu += threadCpuUs() - c0;
    }
    const double secs = std::chrono::duration<double>(steady::now() - t0).count();
    return {std::move(name), cpu / static_cast<double>(rows), static_cast<double>(rows) / secs};
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t names = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
    const std::size_t rows = argc > 2 ? std::stoull(argv[2]) : 500'000;
    const std::string only = argc > 3 ? fmt::format(",{},", argv[3]) : ",hits,blocked_uniform,misses,";
    auto wanted = [&](std::string_view c) { return only.find(fmt::format(",{},", c)) != std::string::npos; };
    testing::TempDir dir;
    auto opened = store::Store::Open(dir.path());
    if (!opened) {
        fmt::print(stderr, "open: {}\n", opened.error().message());
        return 1;
    }
    auto& s = **opened;
    std::uint64_t k = 0;
    std::vector<Case> cases;
    cases.push_back(write(s, "seed_new_names", names, [&] { return blockedName(k++); }));
    std::mt19937_64 rng(42);
    if (wanted("hits")) cases.push_back(write(s, "hits", rows, [&] { return fmt::format("w{}.bench.example", rng() % 1000 + 1); }));
    if (wanted("blocked_uniform")) cases.push_back(write(s, "blocked_uniform", rows, [&] { return blockedName(rng() % names); }));
    std::uint64_t miss = 0;
    if (wanted("misses")) cases.push_back(write(s, "misses", rows, [&] { return fmt::format("m{}x.miss.bench.example", miss++); }));
    fmt::print("{:<18} {:>12} {:>12}\n", "case", "cpu us/row", "rows/s");
    std::string line;
    for (const auto& c : cases) {
        fmt::print("{:<18} {:>12.2f} {:>12.0f}\n", c.name, c.cpuUsPerRow, c.rowsPerS);
        line += fmt::format("{}{}_cpu_us_per_row={:.2f}", line.empty() ? "" : " ", c.name, c.cpuUsPerRow);
    }
    fmt::print("{}\n", line);
}
