// Speed of the query log: writer throughput with client stamping (on Zipf
// traffic and on a mix heavy in distinct names, also paced to count drops),
// reports over a day of five million rows, first pages and searches, and how
// long pruning holds the writer. Prints a table and one line of name=value figures.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

#include "store/store.hpp"
#include "testing/temp_dir.hpp"

using namespace wardlet;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kDayMs = 24LL * 3'600'000;
constexpr int kDomains = 20'000;
constexpr int kClients = 50;

// CPU time of the calling thread, user and system.
double threadCpuUs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double msSince(steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// Names drawn from a Zipf-like distribution, as real traffic is.
class Traffic {
public:
    Traffic() : rng_(20240601) {
        double sum = 0;
        for (int k = 1; k <= kDomains; ++k) {
            sum += 1.0 / std::pow(k, 1.05);
            cdf_.push_back(sum);
        }
        for (auto& c : cdf_) c /= sum;
        for (int k = 0; k < kDomains; ++k) names_.push_back(fmt::format("host{}.site{}.example", k % 7, k));
        for (int c = 0; c < kClients; ++c) clients_.push_back(fmt::format("192.168.{}.{}", c / 200, 10 + c % 200));
    }
    model::Query next(std::int64_t ts) {
        std::uniform_real_distribution<double> u(0, 1);
        auto rank = static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u(rng_)) - cdf_.begin());
        model::Query q;
        q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(ts));
        q.Domain = names_[std::min(rank, names_.size() - 1)];
        q.QType = rng_() % 4 == 0 ? "AAAA" : "A";
        q.Client = clients_[rng_() % clients_.size()];
        q.Blocked = rank % 5 == 0;
        q.Cached = !q.Blocked && rng_() % 2 == 0;
        q.Millis = static_cast<double>(rng_() % 50000) / 1000.0;
        if (!q.Blocked && !q.Cached) q.Upstream = "1.1.1.1:53";
        return q;
    }
    const std::vector<std::string>& clients() const { return clients_; }

private:
    std::mt19937_64 rng_;
    std::vector<double> cdf_;
    std::vector<std::string> names_;
    std::vector<std::string> clients_;
};

// A resolver's traffic heavy in distinct names: 70% answers from the cache
// over a few hundred names, 20% blocked over a large ad and tracker list,
// 10% forwarded misses, nearly every one a name not seen before.
class Mix {
public:
    Mix() : rng_(20240602) {
        for (int k = 0; k < 300; ++k) hits_.push_back(fmt::format("www.popular{}.example", k));
        for (int k = 0; k < 200'000; ++k) blocked_.push_back(fmt::format("t{}.ads{}.example", k, k % 997));
        for (int c = 0; c < kClients; ++c) clients_.push_back(fmt::format("192.168.{}.{}", c / 200, 10 + c % 200));
    }
    model::Query next(std::int64_t ts) {
        model::Query q;
        q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(ts));
        const auto roll = rng_() % 10;
        if (roll < 7) {
            q.Domain = hits_[rng_() % hits_.size()];
            q.Cached = true;
        } else if (roll < 9) {
            q.Domain = blocked_[rng_() % blocked_.size()];
            q.Blocked = true;
        } else {
            q.Domain = fmt::format("m{}.cdn{}.example", ++miss_, rng_() % 1000);
            q.Upstream = "1.1.1.1:53";
        }
        q.QType = rng_() % 4 == 0 ? "AAAA" : "A";
        q.Client = clients_[rng_() % clients_.size()];
        q.Millis = static_cast<double>(rng_() % 50000) / 1000.0;
        return q;
    }

private:
    std::mt19937_64 rng_;
    std::vector<std::string> hits_, blocked_, clients_;
    std::uint64_t miss_ = 0;
};

struct Drained {
    double perSecond = 0;
    double walMiB = 0;
    std::uint64_t dropped = 0;
};

// Runs the writer on a new store in dir over records. perSecond 0 offers them
// as fast as the channel takes them (measuring sustained speed, not drops);
// otherwise at that steady rate, counting the drops.
Drained drain(const std::filesystem::path& dir, const std::vector<model::Query>& records, int perSecond) {
    auto s = std::move(*store::Store::Open(dir));
    store::QueryChannel ch;
    store::LoggerHooks hooks;  // the client registry stamps every batch
    auto t0 = steady::now();
    {
        std::jthread writer([&](std::stop_token st) { s->RunLogger(st, ch, hooks); });
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (perSecond == 0) {
                while (!ch.TrySend(records[i])) std::this_thread::yield();
                continue;
            }
            if (i % 1000 == 0) std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1'000'000 / perSecond));
            (void)ch.TrySend(records[i]);
        }
        while (ch.Size() > 0) std::this_thread::sleep_for(1ms);
    }
    Drained d;
    d.perSecond = static_cast<double>(records.size()) / (msSince(t0) / 1000);
    d.dropped = ch.Dropped();
    std::error_code ec;
    const auto wal = std::filesystem::file_size(dir / "wardlet.db-wal", ec);
    d.walMiB = ec ? 0.0 : static_cast<double>(wal) / (1 << 20);
    return d;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class F>
double medianMs(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = steady::now();
        f();
        t.push_back(msSince(t0));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

struct Row {
    std::string name;
    double value;
    std::string unit;
    std::string target;
};

}  // namespace

namespace wardlet::store {
std::vector<Row> run(const std::filesystem::path& dir, std::int64_t rows) {
    std::vector<Row> out;
    Traffic traffic;

    // 1. Writer throughput through the channel with client stamping, on the
    // Zipf traffic and on a mix heavy in distinct names.
    {
        constexpr int kRecords = 2'000'000;
        std::vector<model::Query> pending;
        pending.reserve(kRecords);
        auto base = nowMs();
        for (int i = 0; i < kRecords; ++i) pending.push_back(traffic.next(base + i / 300));
        const auto zipf = drain(dir / "writer", pending, 0);
        out.push_back({"writer_records_per_s", zipf.perSecond, "rec/s", ">= 300000"});
        // Checkpoints run beside the writer: the log must still be reset
        // and reused rather than grow with the traffic.
        out.push_back({"writer_wal_mb", zipf.walMiB, "MiB", "bounded"});
        Mix mix;
        pending.clear();
        for (int i = 0; i < kRecords; ++i) pending.push_back(mix.next(base + i / 300));
        out.push_back({"writer_distinct_records_per_s", drain(dir / "distinct", pending, 0).perSecond, "rec/s",
                       ">= 400000"});
        // The same mix offered at a steady 150k records/s for ten seconds.
        pending.clear();
        for (int i = 0; i < 1'500'000; ++i) pending.push_back(mix.next(base + i / 150));
        out.push_back({"writer_mix_150k_dropped", static_cast<double>(drain(dir / "paced", pending, 150'000).dropped),
                       "records", "0"});
    }

    // 2. A day of traffic.
    // The store's clock follows the rows, as if the day were lived: the tail
    // left unfolded is then what a real day leaves (seconds of traffic).
    base::FakeClock dayClock;
    auto s = std::move(*Store::Open(dir / "day", dayClock));
    s->NoteClients(ClientSet(traffic.clients().begin(), traffic.clients().end()));
    const std::int64_t now = nowMs();
    {
        auto t0 = steady::now();
        const double cpu0 = threadCpuUs();
        std::vector<model::Query> batch;
        batch.reserve(2048);
        for (std::int64_t i = 0; i < rows; ++i) {
            batch.push_back(traffic.next(now - kDayMs + i * kDayMs / rows));
            if (batch.size() == 2048 || i == rows - 1) {
                dayClock.Set(batch.back().Time);
                if (auto st = s->InsertQueries(batch); !st) fmt::print(stderr, "insert: {}\n", st.error().message());
                batch.clear();
            }
        }
        out.push_back({"load_rows_per_s", static_cast<double>(rows) / (msSince(t0) / 1000), "rows/s", "-"});
        // The writer's own cpu time per row: what the rate would be on an idle core.
        out.push_back({"load_cpu_us_per_row", (threadCpuUs() - cpu0) / static_cast<double>(rows), "us", "< 2.5"});
    }
    const std::int64_t since = now - kDayMs;
    out.push_back({"summary_24h_ms", medianMs(9, [&] { (void)s->Summary(since); }), "ms", "< 100"});
    out.push_back({"top_24h_ms", medianMs(9, [&] { (void)s->Top(since, "allowed", 10); }), "ms", "< 100"});
    out.push_back({"top_blocked_24h_ms", medianMs(9, [&] { (void)s->Top(since, "blocked", 10); }), "ms", "< 100"});
    out.push_back({"timeline_24h_ms", medianMs(9, [&] { (void)s->Timeline(since, 10min); }), "ms", "< 100"});
    out.push_back({"client_stats_24h_ms", medianMs(9, [&] { (void)s->ClientStats(since, 50); }), "ms", "< 100"});
    out.push_back({"page_first_ms", medianMs(21, [&] { (void)s->Page(false, {}, "", std::nullopt, 100, 0); }), "ms", "< 5"});
    out.push_back({"page_blocked_ms", medianMs(21, [&] { (void)s->Page(false, {}, "", true, 100, 0); }), "ms", "< 5"});
    out.push_back({"page_client_ms", medianMs(21, [&] { (void)s->Page(true, {traffic.clients()[3]}, "", std::nullopt, 100, 0); }), "ms", "-"});
    out.push_back({"search_common_ms", medianMs(5, [&] { (void)s->Page(false, {}, "host3", std::nullopt, 100, 0); }), "ms", "capped at 10000"});
    out.push_back({"search_rare_ms", medianMs(3, [&] { (void)s->Page(false, {}, "site19999.", std::nullopt, 100, 0); }), "ms", "capped at 10000"});
    // The straightforward scan the aggregates replace, for comparison.
    out.push_back({"plain_summary_scan_ms", medianMs(1, [&] {
                       (void)s->WithReader([&](store::sqlite::Db& db) -> Status {
                           auto st = db.Prepare("SELECT COUNT(*), SUM(blocked), SUM(cached), COUNT(DISTINCT domain) FROM queries WHERE ts >= ?");
                           if (!st) return fail(st.error());
                           st->Bind(1, since);
                           return StepRow(*st);
                       });
                   }),
                   "ms", "-"});

    // 3. Pruning an hour of rows while the writer keeps writing: the longest
    // wait of a small batch behind it.
    {
        std::atomic<bool> done{false};
        double worst = 0;
        std::jthread pruner([&] {
            (void)s->Prune(std::chrono::milliseconds(kDayMs - 3'600'000));
            done = true;
        });
        auto t0 = steady::now();
        while (!done) {
            std::vector<model::Query> one{traffic.next(nowMs())};
            auto b0 = steady::now();
            (void)s->InsertQueries(one);
            worst = std::max(worst, msSince(b0));
        }
        pruner.join();
        out.push_back({"prune_1h_total_ms", msSince(t0), "ms", "-"});
        out.push_back({"prune_worst_writer_wait_ms", worst, "ms", "< 100"});
    }
    return out;
}
}  // namespace wardlet::store

int main(int argc, char** argv) {
    std::int64_t rows = argc > 1 ? std::stoll(argv[1]) : 5'000'000;
    testing::TempDir dir;
    auto results = store::run(dir.path(), rows);
    fmt::print("{:<28} {:>14} {:<7} {}\n", "measure", "value", "unit", "target");
    std::string line;
    for (const auto& r : results) {
        fmt::print("{:<28} {:>14.2f} {:<7} {}\n", r.name, r.value, r.unit, r.target);
        line += fmt::format("{}{}={:.2f}", line.empty() ? "" : " ", r.name, r.value);
    }
    fmt::print("{}\n", line);
}
