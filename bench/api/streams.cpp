// Live-stream readers for bench/api/run: opens one GET /api/stream per line of
// standard input ("admin TOKEN", "client TOKEN" or "stall TOKEN": a reader that
// takes the head and then stops reading), then reads for SECONDS on THREADS
// threads. Every event's delay is its arrival time less the record's "time".
// Writes "ready" to READY_FILE once every stream has its head, and at the end
// one line of name=value figures.
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

// Delay histogram: 0.1 ms buckets up to 10 s.
constexpr std::size_t kBuckets = 100'000;

// One connection and its progress. main fills it in and reads its head; from then on at most the
// one thread whose shard lists it touches it until the threads are joined, so its fields need no
// lock.
struct Stream {
    std::string kind;
    std::string token;
    int fd = -1;
    // Stays 0 when the connection ends before a complete head or the status line does not parse;
    // anything but 200 is reported as refused.
    int status = 0;  // of the head
    bool headDone = false;
    std::string pending;  // bytes not yet scanned
    std::uint64_t events = 0;
};

// One reader thread's share: its streams, and a histogram of its own so that counting a delay
// takes no lock. main adds the histograms up afterwards.
struct Shard {
    std::vector<Stream*> streams;
    // One bucket more than kBuckets: the last one takes each delay of 10 s or more.
    std::vector<std::uint32_t> hist = std::vector<std::uint32_t>(kBuckets + 1);
};

// The decimal digits of s[at, at + n); -1 when one is not a digit.
int digits(std::string_view s, std::size_t at, std::size_t n) {
    // The caller must have checked that at + n lies within s.
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "2026-12-26T17:40:00.123456789+01:00" (or "Z") to system time; false when
// malformed. Hand-rolled: a hundred streams at 50k records a second each make
// millions of these a second, and the reader must not be what falls behind.
bool parseTime(std::string_view s, Clock::time_point& out) {
    // Twenty characters cover the fixed part up to the seconds (indexes 0 to 18) and one character
    // after it, so the digits calls below stay in range.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return false;
    const std::chrono::sys_days day{std::chrono::year{y} / mo / d};
    auto t = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        day.time_since_epoch() + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(sec)));
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        // scale is the worth of the next digit in nanoseconds: ".123" gives 100,000,000 +
        // 20,000,000 + 3,000,000. After nine digits it is 0, and further ones add nothing.
        std::int64_t ns = 0, scale = 100'000'000;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) ns += (s[i] - '0') * scale;
        t += std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        // From the sign to the last minute digit the offset takes six characters; they must exist
        // before they are indexed.
        if (i + 6 > s.size() || s[i + 3] != ':') return false;
        const int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        if (oh < 0 || om < 0) return false;
        const auto off = std::chrono::hours(oh) + std::chrono::minutes(om);
        // A positive offset means local time is ahead of UTC, so it is subtracted: 17:40+01:00
        // becomes 16:40.
        t += s[i] == '+' ? -off : off;
    }
    out = t;
    return true;
}

// Consumes what st.pending holds: the head first, if it is still due, then each event whose time
// string is complete. To be called after bytes are appended; an unfinished remainder stays at the
// front of pending for the next call. Events are found by their marker alone, without parsing the
// JSON.
void scan(Stream& st, Shard& sh) {
    static constexpr std::string_view kMark = "data: {\"time\":\"";
    auto& p = st.pending;
    if (!st.headDone) {
        auto end = p.find("\r\n\r\n");
        if (end == std::string::npos) return;
        std::sscanf(p.c_str(), "HTTP/1.%*d %d", &st.status);
        st.headDone = true;
        // Bytes after the blank line may already be events, so only the head and its four closing
        // bytes go.
        p.erase(0, end + 4);
    }
    // Taken once per call: events scanned together share one arrival time.
    const auto now = Clock::now();
    std::size_t pos = 0, kept = 0;
    for (;;) {
        auto at = p.find(kMark, pos);
        if (at == std::string::npos) {
            // No further marker, but one may be split across two reads, so a tail is kept. The
            // marker has 15 characters, which makes it 79 bytes: of 1,000 bytes the first 921 go.
            kept = p.size() > kMark.size() + 64 ? p.size() - (kMark.size() + 64) : 0;
            // Without this the tail could reach back over an event already counted, and the next
            // call would count it again.
            kept = std::max(kept, pos);
            break;
        }
        auto close = p.find('"', at + kMark.size());
        if (close == std::string::npos) {
            // The marker is here but its time string is cut off; keep both, uncounted, until more
            // bytes arrive.
            kept = at;
            break;
        }
        ++st.events;
        if (st.kind == "admin") {
            Clock::time_point t;
            if (parseTime(std::string_view(p).substr(at + kMark.size(), close - at - kMark.size()), t)) {
                // In tenths of a millisecond: 12.34 ms is 12,340 us and lands in bucket 123. The
                // clamp puts a negative difference into bucket 0.
                auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(now - t).count() / 100;
                sh.hist[static_cast<std::size_t>(std::clamp<std::int64_t>(tenths, 0, kBuckets))]++;
            }
        }
        pos = close;
    }
    p.erase(0, kept);
}

// Walks the buckets until the running count exceeds q of the total and returns that bucket's lower
// edge in ms. With 4 samples and q = 0.5, want is 2, so the third smallest decides; bucket 123
// gives 12.3. An empty histogram gives -1, which no recorded delay can.
double percentile(const std::vector<std::uint64_t>& hist, double q) {
    std::uint64_t total = 0;
    for (auto n : hist) total += n;
    if (total == 0) return -1;
    std::uint64_t want = static_cast<std::uint64_t>(q * static_cast<double>(total)), seen = 0;
    for (std::size_t i = 0; i < hist.size(); ++i)
        if ((seen += hist[i]) > want) return static_cast<double>(i) / 10.0;
    return static_cast<double>(kBuckets) / 10.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s HOST PORT SECONDS THREADS READY_FILE < streams\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::stoi(argv[2]);
    const auto seconds = std::chrono::seconds(std::stoi(argv[3]));
    // At least one shard, since streams are dealt out by i % shards.size().
    const int nthreads = std::max(1, std::stoi(argv[4]));
    // Must be complete before the loop below takes the addresses of its elements: growing it later
    // would leave the shards with dangling pointers.
    std::vector<Stream> streams;
    std::string kind, token;
    while (std::cin >> kind >> token) streams.push_back({.kind = kind, .token = token});

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    std::vector<Shard> shards(static_cast<std::size_t>(nthreads));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        auto& st = streams[i];
        st.fd = socket(AF_INET, SOCK_STREAM, 0);
        if (st.kind == "stall") {
            // Set before connect so that the receive window is small from the start and unread
            // data soon backs up to the server.
            int small = 4096;
            setsockopt(st.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        // Admin streams are capped per source address: each stream has its own.
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl((127u << 24) | ((2u + static_cast<unsigned>(i) / 250) << 8) | (1u + i % 250));
        if (bind(st.fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            std::perror("bind");
            return 1;
        }
        if (connect(st.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            std::perror("connect");
            return 1;
        }
        auto req = fmt::format("GET /api/stream HTTP/1.1\r\nHost: {}:{}\r\nAuthorization: Bearer {}\r\n\r\n", host, port,
                               st.token);
        if (write(st.fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return 1;
        shards[i % shards.size()].streams.push_back(&st);
    }
    // Heads first, in turn, so every stream is subscribed before the load starts.
    for (auto& st : streams) {
        std::array<char, 4096> buf;
        while (!st.headDone) {
            // One byte at a time, a stalled reader stops exactly at the end of the head and leaves
            // the event bytes in the socket.
            auto n = read(st.fd, buf.data(), st.kind == "stall" ? 1 : buf.size());
            if (n <= 0) break;
            st.pending.append(buf.data(), static_cast<std::size_t>(n));
            if (st.pending.find("\r\n\r\n") != std::string::npos) {
                // Events that came along with the head are counted, but their delays go into this
                // throwaway shard and stay out of the percentiles.
                Shard none;
                scan(st, none);
            }
        }
    }
    if (std::FILE* f = std::fopen(argv[5], "w")) {
        std::fputs("ready\n", f);
        std::fclose(f);
    }

    const auto until = std::chrono::steady_clock::now() + seconds;
    std::vector<std::jthread> threads;
    for (auto& sh : shards) {
        threads.emplace_back([&sh, until] {
            int ep = epoll_create1(0);
            for (auto* st : sh.streams) {
                // A stalled stream is not read again, so its event count stays 0.
                if (st->kind == "stall" || st->status != 200) continue;
                epoll_event ev{.events = EPOLLIN, .data = {.ptr = st}};
                epoll_ctl(ep, EPOLL_CTL_ADD, st->fd, &ev);
            }
            std::vector<char> buf(1 << 16);
            std::array<epoll_event, 64> evs;
            while (std::chrono::steady_clock::now() < until) {
                // The timeout lets an idle thread check the deadline every 100 ms. Polling is
                // level-triggered, so bytes that one read leaves behind are reported again.
                int n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), 100);
                for (int i = 0; i < n; ++i) {
                    auto* st = static_cast<Stream*>(evs[static_cast<std::size_t>(i)].data.ptr);
                    auto got = read(st->fd, buf.data(), buf.size());
                    if (got <= 0) {
                        // A socket at its end stays readable and would spin this loop. The events
                        // counted so far remain, and main closes the descriptor.
                        epoll_ctl(ep, EPOLL_CTL_DEL, st->fd, nullptr);
                        continue;
                    }
                    st->pending.append(buf.data(), static_cast<std::size_t>(got));
                    scan(*st, sh);
                }
            }
            close(ep);
        });
    }
    // Destroying a jthread joins it; the histograms and event counts may be read only after this.
    threads.clear();

    std::vector<std::uint64_t> hist(kBuckets + 1);
    for (auto& sh : shards)
        for (std::size_t i = 0; i < hist.size(); ++i) hist[i] += sh.hist[i];
    auto figures = [&](const std::string& k) {
        std::vector<std::uint64_t> ev;
        int refused = 0;
        for (auto& st : streams) {
            if (st.kind != k) continue;
            if (st.status == 200)
                ev.push_back(st.events);
            else
                ++refused;
        }
        std::sort(ev.begin(), ev.end());
        // The median is the upper one: of four streams, the third smallest count. With no accepted
        // stream all three counts are 0.
        return fmt::format("{0}_streams={1} {0}_refused={2} {0}_events_min={3} {0}_events_median={4} {0}_events_max={5}", k,
                           ev.size(), refused, ev.empty() ? 0 : ev.front(), ev.empty() ? 0 : ev[ev.size() / 2],
                           ev.empty() ? 0 : ev.back());
    };
    // The readers' own cpu time: beside the wall time it says whether they kept up.
    rusage ru{};
    // Covers the whole process, so connecting and reading the heads are included.
    getrusage(RUSAGE_SELF, &ru);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    fmt::print("{} {} {} admin_p50_ms={:.1f} admin_p99_ms={:.1f} reader_cpu_s={:.1f}\n", figures("admin"),
               figures("client"), figures("stall"), percentile(hist, 0.50), percentile(hist, 0.99), cpu);
    for (auto& st : streams) close(st.fd);
    return 0;
}
