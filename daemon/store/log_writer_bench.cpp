// The query-log writer's cpu time per row on a log that already names a
// million domains, as the DNS benchmark's runs leave it: rows of a thousand
// names asked again and again (cache hits), rows drawn uniformly over the
// million (blocked names, all of them in the log by then), rows of names never
// seen numbered in turn (misses, as the DNS benchmark names them) and rows of
// names never seen drawn at random (new_names: a list's names as they first
// come, which fall all over the names' index, where names numbered in turn
// land near its end). Each is the writer's own work per batch, as its task
// does it: the insert, the fold of the tail when due, the client stamping.
// Usage: log_writer_bench [names [rows per case [cases]]], cases a comma list
// of hits, blocked_uniform, misses, new_names (all by default). Prints a table
// and one line of name=value figures. Besides the writer's cpu time, that of
// the process's other threads (the checkpointer copying the pages back) and
// the bytes the process wrote and read through system calls per row: the
// pages each row costs, which the machine's load does not blur. A change that
// writes fewer pages shows in the checkpointer's time as much as in the
// writer's.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

using namespace wardlet;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBatch = 2048;  // the writer task's batch

// who: RUSAGE_THREAD or RUSAGE_SELF.
double cpuUs(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The process's bytes written and read by system calls so far.
struct Io {
    double written = 0, read = 0;
};
Io processIo() {
    std::ifstream in("/proc/self/io");
    Io io;
    std::string key;
    double value = 0;
    while (in >> key >> value) {
        if (key == "wchar:") io.written = value;
        if (key == "rchar:") io.read = value;
    }
    return io;
}

std::string blockedName(std::uint64_t k) { return fmt::format("t{:x}q{}.ads{}.example", k * 2654435761u, k, k % 997); }

struct Case {
    std::string name;
    double cpuUsPerRow = 0;
    double otherCpuUsPerRow = 0;  // the other threads': the checkpointer's
    double rowsPerS = 0;
    double writtenPerRow = 0, readPerRow = 0;
};

// Writes rows records made by next, batch by batch, timing the writer's work.
// The store's clock moves 10 ms a batch (about 200,000 rows a second, a busy
// daemon's rate), so its tail is folded at the same rows in every run, however
// fast the machine is.
Case write(store::Store& s, base::FakeClock& clock, std::string name, std::size_t rows,
           const std::function<std::string()>& next) {
    std::vector<model::Query> batch;
    batch.reserve(kBatch);
    store::ClientSet clients;
    double cpu = 0;
    const Io io0 = processIo();
    const double process0 = cpuUs(RUSAGE_SELF), thread0 = cpuUs(RUSAGE_THREAD);
    const auto t0 = steady::now();
    for (std::size_t done = 0; done < rows;) {
        batch.clear();
        clock.Advance(std::chrono::milliseconds(10));
        for (; batch.size() < kBatch && done < rows; ++done) {
            model::Query q;
            q.Time = clock.Now();
            q.Domain = next();
            q.QType = "A";
            q.Client = "127.0.0.1";
            q.Blocked = true;
            batch.push_back(std::move(q));
        }
        const double c0 = cpuUs(RUSAGE_THREAD);
        if (auto st = s.InsertQueries(batch); !st) fmt::print(stderr, "insert: {}\n", st.error().message());
        clients.clear();
        for (const auto& q : batch) clients.insert(q.Client);
        s.NoteClients(clients);
        cpu += cpuUs(RUSAGE_THREAD) - c0;
    }
    const double secs = std::chrono::duration<double>(steady::now() - t0).count();
    // Read one after the other, the two clocks can differ by a little either
    // way: a case whose other threads did nothing shows 0, not a little less.
    const double others = std::max(0.0, cpuUs(RUSAGE_SELF) - process0 - (cpuUs(RUSAGE_THREAD) - thread0));
    const Io io = processIo();
    const auto n = static_cast<double>(rows);
    return {std::move(name), cpu / n, others / n, n / secs, (io.written - io0.written) / n, (io.read - io0.read) / n};
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t names = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
    const std::size_t rows = argc > 2 ? std::stoull(argv[2]) : 500'000;
    const std::string only =
        argc > 3 ? fmt::format(",{},", argv[3]) : ",hits,blocked_uniform,misses,new_names,";
    auto wanted = [&](std::string_view c) { return only.find(fmt::format(",{},", c)) != std::string::npos; };
    testing::TempDir dir;
    base::FakeClock clock(std::chrono::system_clock::now());
    auto opened = store::Store::Open(dir.path(), clock);
    if (!opened) {
        fmt::print(stderr, "open: {}\n", opened.error().message());
        return 1;
    }
    auto& s = **opened;
    std::uint64_t k = 0;
    std::vector<Case> cases;
    cases.push_back(write(s, clock, "seed_new_names", names, [&] { return blockedName(k++); }));
    std::mt19937_64 rng(42);
    if (wanted("hits")) cases.push_back(write(s, clock, "hits", rows, [&] { return fmt::format("w{}.bench.example", rng() % 1000 + 1); }));
    if (wanted("blocked_uniform")) cases.push_back(write(s, clock, "blocked_uniform", rows, [&] { return blockedName(rng() % names); }));
    std::uint64_t miss = 0;
    if (wanted("misses")) cases.push_back(write(s, clock, "misses", rows, [&] { return fmt::format("m{}x.miss.bench.example", miss++); }));
    // Past the seeded ones and spread over 2^40 numbers: the few repeats are
    // far too few to matter.
    if (wanted("new_names"))
        cases.push_back(
            write(s, clock, "new_names", rows, [&] { return blockedName(names + (rng() >> 24)); }));
    fmt::print("{:<18} {:>12} {:>14} {:>12} {:>14} {:>14}\n", "case", "cpu us/row", "others us/row", "rows/s",
               "written B/row", "read B/row");
    std::string line;
    for (const auto& c : cases) {
        fmt::print("{:<18} {:>12.2f} {:>14.2f} {:>12.0f} {:>14.0f} {:>14.0f}\n", c.name, c.cpuUsPerRow,
                   c.otherCpuUsPerRow, c.rowsPerS, c.writtenPerRow, c.readPerRow);
        line += fmt::format("{}{}_cpu_us_per_row={:.2f} {}_others_cpu_us_per_row={:.2f} {}_written_bytes_per_row={:.0f}",
                            line.empty() ? "" : " ", c.name, c.cpuUsPerRow, c.name, c.otherCpuUsPerRow, c.name,
                            c.writtenPerRow);
    }
    fmt::print("{}\n", line);
}
