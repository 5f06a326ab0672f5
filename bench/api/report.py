#!/usr/bin/env python3
"""bench/api/run's table, targets and last line of figures.

  report.py FACTS

FACTS: "name=value" lines in the order the run found them.
"""
import sys

DNS_RUNS = ("alone", "streams", "stalled", "alone_slow", "stalled_many")


def main():
    facts = {}
    for line in open(sys.argv[1]):
        k, _, v = line.rstrip("\n").partition("=")
        if k:
            facts[k] = v

    def num(k, default=-1.0):
        try:
            return float(facts[k].split()[0])
        except (KeyError, ValueError, IndexError):
            return default

    print()
    print(f"seeded in {facts.get('seed_s', '-')} s; {facts.get('machine', '')}")
    print()
    # cpu us/req: the server's cpu time per answer; 4 cores at 100% would answer
    # 4,000,000 / that a second, the rate this machine's other load hides.
    print(f"{'run':22} {'req/s':>10} {'p50 ms':>8} {'p99 ms':>8} {'errors':>7} {'cpu us/req':>10}  load average")
    for run in ("healthz", "summary", "queries_admin", "queries_client", "healthz_searching",
                "queries_admin_writing", "queries_client_writing"):
        if f"{run}_rps" in facts:
            print(f"{run:22} {num(run + '_rps'):>10,.0f} {num(run + '_p50_ms'):>8.2f} {num(run + '_p99_ms'):>8.2f} "
                  f"{num(run + '_errors'):>7.0f} {num(run + '_cpu_us'):>10.0f}  {facts.get(run + '_load', '-')}")
    print(f"searches beside healthz_searching: {facts.get('searches', '-')} done, {facts.get('searches_failed', '-')} "
          f"failed, median {facts.get('search_median_ms', '-')} ms")
    print(f"first page of a common search, median: the most common name {facts.get('search_common_name_ms', '-')} ms, "
          f"text in many names {facts.get('search_common_text_ms', '-')} ms")
    for run in ("queries_admin_writing", "queries_client_writing"):
        if f"{run}_dns_qps" in facts:
            print(f"  {run}: beside {num(run + '_dns_qps'):,.0f} logged q/s, the log writer "
                  f"{facts.get(run + '_writer_us_per_row', '-')} us cpu per row")
    print()
    print(f"{'dns run':13} {'qps':>9} {'lost%':>6} {'cpu%':>5} {'done':>10} {'p50 ms':>7} {'p99 ms':>7}  "
          "admin events min/median, p50/p99 ms; client events median; refused")
    for run in DNS_RUNS:
        v = facts.get(f"dns_{run}", "").split()
        if not v:
            continue
        qps, lost, cpu, _, done = v
        p50, p99 = (facts.get(f"dns_{run}_latency", "-1 -1").split() + ["-1", "-1"])[:2]
        line = (f"{run:13} {float(qps):>9,.0f} {float(lost):>6.2f} {float(cpu):>5.0f} {float(done):>10,.0f} "
                f"{float(p50):>7.2f} {float(p99):>7.2f}")
        if f"{run}_stall_streams" in facts and num(f"{run}_admin_streams") <= 0:
            line += (f"  {facts[run + '_stall_streams']} stalled streams, "
                     f"{int(num(run + '_stall_refused'))} refused")
        elif f"{run}_admin_streams" in facts:
            line += (f"  {facts[run + '_admin_events_min']}/{facts[run + '_admin_events_median']}, "
                     f"{facts[run + '_admin_p50_ms']}/{facts[run + '_admin_p99_ms']}; "
                     f"{facts[run + '_client_events_median']}; "
                     f"{int(num(run + '_admin_refused')) + int(num(run + '_client_refused'))}")
        if f"{run}_feed_dropped" in facts:
            line += f"; dropped by the recorder {facts[run + '_recorder_dropped']}, the feed {facts[run + '_feed_dropped']}"
        if f"{run}_writer_us_per_row" in facts:
            line += f"; log writer {facts[run + '_writer_us_per_row']} us/row"
        print(line + f"  (load {facts.get('dns_' + run + '_load', '-')})")

    def dns(run, i):
        v = facts.get(f"dns_{run}", "").split()
        return float(v[i]) if v else -1.0

    targets = [
        ("/healthz >= 50,000 req/s", num("healthz_rps") >= 50000),
        ("/api/summary >= 1,000 req/s", num("summary_rps") >= 1000),
        ("/api/summary p99 < 50 ms", 0 <= num("summary_p99_ms") < 50),
        ("/api/queries admin >= 5,000 req/s", num("queries_admin_rps") >= 5000),
        ("/api/queries admin p99 < 20 ms", 0 <= num("queries_admin_p99_ms") < 20),
        ("/api/queries client >= 3,000 req/s", num("queries_client_rps") >= 3000),
        ("/api/queries client p99 < 20 ms", 0 <= num("queries_client_p99_ms") < 20),
        ("/healthz p99 < 5 ms during searches", 0 <= num("healthz_searching_p99_ms") < 5),
        ("a rare-name search, median < 300 ms", 0 <= num("search_median_ms") < 300),
        ("a common search's first page, median < 100 ms",
         0 <= num("search_common_name_ms") < 100 and 0 <= num("search_common_text_ms") < 100),
    ]
    # A core of writer at the cost per row it had beside the DNS load alone
    # (partial batches at that rate: a floor of what it keeps when busy).
    if "alone_writer_us_per_row" in facts:
        per_row = num("alone_writer_us_per_row")
        targets.append((f"the log writer >= 400,000 rows/s a core ({1e6 / per_row:,.0f} at {per_row} us a row)"
                        if per_row > 0 else "the log writer >= 400,000 rows/s a core",
                        0 < per_row <= 2.5))
    alone = dns("alone", 0)
    if "dns_stalled_many" in facts:
        p99 = float(facts["dns_stalled_many_latency"].split()[1])
        n = int(num("stalled_many_stall_streams", 0))
        targets += [
            (f"stalled_many: DNS p99 < 5 ms beside {n} stalled streams", 0 <= p99 < 5),
            ("stalled_many: DNS keeps >= 95% of its rate", dns("stalled_many", 0) >= 0.95 * dns("alone_slow", 0)),
            ("stalled_many: every stalled stream opened", num("stalled_many_stall_refused") == 0),
        ]
    for run in ("streams", "stalled"):
        if f"dns_{run}" not in facts:
            continue
        done = dns(run, 4)
        targets += [
            (f"{run}: DNS keeps >= 95% of its rate", dns(run, 0) >= 0.95 * alone),
            (f"{run}: admin streams get >= 99% of records", num(f"{run}_admin_events_min") >= 0.99 * done),
            (f"{run}: admin stream p99 < 50 ms", 0 <= num(f"{run}_admin_p99_ms") < 50),
            (f"{run}: every stream opened", num(f"{run}_admin_refused") == 0 and num(f"{run}_client_refused") == 0),
        ]
    targets.append(("the daemon stops cleanly", facts.get("wardlet_stop_status") == "0"))
    print()
    for text, ok in targets:
        print(f"  [{'met' if ok else 'MISSED'}] {text}")
    print()
    skip = {"machine"}
    print(" ".join(f"{k}={v.replace(' ', ',')}" for k, v in facts.items() if k not in skip))


if __name__ == "__main__":
    main()
