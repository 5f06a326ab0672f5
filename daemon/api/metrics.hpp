#pragma once

// The metrics page in the Prometheus text format 0.0.4, built from what the
// handler gathers, so the exact text is tested without a daemon.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dns/metrics.hpp"

namespace wardlet::api {

// Connections one HTTP listener closed at accept, for one reason.
struct ListenerRefusals {
    std::string listener;  // "api", "doh"
    std::string reason;    // "per_address", "total"
    std::uint64_t count = 0;
};

struct MetricsInput {
    std::optional<dns::MetricsSnapshot> dns;  // none without a DNS handler
    std::optional<std::uint64_t> logDropped;
    std::optional<std::uint64_t> liveDropped;  // the live feed's queue
    std::optional<std::int64_t> matcherDomains;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> bloom;  // checks, skips
    struct Replica {
        std::uint64_t syncs = 0;
        bool up = false;
    };
    std::optional<Replica> replica;
    std::vector<ListenerRefusals> refused;  // of every HTTP listener
    std::uint64_t tasks = 1;
    std::uint64_t heapBytes = 0;
};

// Families in their fixed order; a family without a source has no lines.
std::string MetricsText(const MetricsInput& in);

// A label value with "\", '"' and line feeds escaped.
std::string EscapeLabel(std::string_view v);

// Threads of this process and heap bytes in use, as the runtime gauges report them.
std::uint64_t RuntimeTasks();
std::uint64_t HeapInUse();

// jemalloc's control call (mallctl), the source of the heap figure when it is
// the allocator; none for glibc's, read through mallinfo2.
using MallocControl = int (*)(const char* name, void* old, std::size_t* oldLen, void* value, std::size_t len);
MallocControl JemallocControl();
std::uint64_t HeapInUse(MallocControl control);

}  // namespace wardlet::api
