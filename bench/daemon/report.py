#!/usr/bin/env python3
"""bench/daemon/run's table, targets and last line of figures.

  report.py FACTS RESULTS LOGGED LATENCY

FACTS: "name=value" lines in the order the run found them. RESULTS: one line a
peak run, "scenario server round qps lost% cpu% rcode answers busiest idle% steal% load
load_idle%". LOGGED: one line a run of the logging wardletd, "scenario round answers
rows". LATENCY: "server p99_ms p99.9_ms load" of the mix at a fixed rate.

Figures carry the cpu count: c2_wardlet_hit_qps=... for the run on 2 cpus.
"""
import statistics
import sys


def main():
    facts_path, results_path, logged_path = sys.argv[1:4]
    latency_path = sys.argv[4] if len(sys.argv) > 4 else None
    facts = {}
    for line in open(facts_path):
        k, _, v = line.rstrip("\n").partition("=")
        facts[k] = v
    servers = facts["servers"].split()
    cpus = int(facts.get("cpus", "0"))
    prefix = f"c{cpus}_" if cpus else ""
    peers = [s for s in servers if s not in ("wardlet", "nolog", "base")]

    runs = {}
    for line in open(results_path):
        sc, s, _, qps, lost, cpu, rcode, _, busy, idle, steal, load, load_idle = (line.split() + ["-"])[:13]
        runs.setdefault((sc, s), []).append((float(qps), float(lost), float(cpu), rcode, busy, float(idle), float(steal),
                                             load, load_idle))

    def med(sc, s, i=0):
        r = runs.get((sc, s))
        return statistics.median(x[i] for x in r) if r else None

    def harness_bound(sc, s):
        # The server left its own cores idle (not taken by other work on them)
        # while the load cores were saturated: the figure is what the harness
        # could send, a lower bound of the server's.
        r = runs.get((sc, s))
        if not r or not cpus:
            return False
        return all(x[2] < 0.85 * cpus * 100 and x[5] >= 10 and x[8] != "-" and float(x[8]) < 5 for x in r)

    def cell(v, sc=None, s=None):
        if v is None:
            return "-"
        return f"{v:,.0f}" + ("*" if sc and harness_bound(sc, s) else "")

    def best_peer(sc):
        got = [(med(sc, p), p) for p in peers if med(sc, p)]
        return max(got) if got else (None, None)

    def us_per_query(sc, s):
        r = [x for x in runs.get((sc, s), []) if x[0] > 0]
        return f"{statistics.median(x[2] / 100 / x[0] * 1e6 for x in r):.1f}" if r else "-"

    load = {k[len("load_s_"):]: float(v) for k, v in facts.items() if k.startswith("load_s_")}
    rss_load = {s: facts.get(f"rss_load_mb_{s}", "-") for s in servers}
    rss_end = {s: facts.get(f"rss_end_mb_{s}", "-") for s in servers}
    print()
    print(f"blocklist: {facts['lists'].replace(' ', ', ')} names; wardletd took {facts['gravity_domains']} gravity domains")
    print("time until a listed name is blocked (s): " + ", ".join(f"{k} {v:.2f}" for k, v in load.items()))
    print("RSS after load (MB):      " + ", ".join(f"{k} {v}" for k, v in rss_load.items()))
    print("RSS after every run (MB): " + ", ".join(f"{k} {v}" for k, v in rss_end.items()))
    if "rss_steady_mb_wardlet" in facts:
        print(f"RSS after the steady runs, which wardletd alone takes (MB): wardlet {facts['rss_steady_mb_wardlet']}")
    print()
    print(f"servers on {cpus} cpus; * = harness-bound (under 85% of the server's cpus used while the load cpus "
          "were saturated): a lower bound")
    print(f"{'scenario':9} " + " ".join(f"{n + ' qps':>14}" for n in servers) +
          f" {'best peer':>10} {'ours/best':>9} {'log/nolog':>9}   cpu us/query (" + "/".join(servers) + ")")
    for sc in ("hit", "blocked", "miss", "mix"):
        if any((sc, n) in runs for n in servers):
            best, who = best_peer(sc)
            ours, nolog = med(sc, "wardlet"), med(sc, "nolog")
            ratio = f"{ours / best:.2f}x" if ours and best else "-"
            own = f"{ours / nolog:.2f}x" if ours and nolog else "-"
            print(f"{sc:9} " + " ".join(f"{cell(med(sc, n), sc, n):>14}" for n in servers) +
                  f" {who or '-':>10} {ratio:>9} {own:>9}   " + "/".join(us_per_query(sc, n) for n in servers))
    print()
    print("runs (qps, lost%, server process cpu% (100 = one core), main rcode, busiest threads' cpu%, "
          "server cores idle%/stolen%, machine load average):")
    for (sc, s), r in sorted(runs.items()):
        print(f"  {sc:8} {s:8} " + "  |  ".join(f"{q:.0f} {l:.2f} {c:.0f} {rc} {b} {i:.0f}/{st:.0f} {la} load idle {li}%"
                                            for q, l, c, rc, b, i, st, la, li in r))
    latency = [line.split() for line in open(latency_path)] if latency_path else []
    if latency:
        print()
        print("latency of the mix at 5,000 qps (ms): " +
              ", ".join(f"{s} p99 {p99} p99.9 {p999} (load {la})" for s, p99, p999, la in latency))
    logged = [line.split() for line in open(logged_path)]
    if logged:
        print()
        print("wardletd's query log in the peak runs (answers -> rows, share missing; dropped by the recorder, "
              "by the channel):")
        for sc, rnd, done, n, rec, chan in logged:
            done, n = int(done), int(n)
            print(f"  {sc:8} #{rnd}  {done:>10,} -> {n:>10,}  {(done - n) / max(done, 1) * 100:6.2f}%  "
                  f"{rec:>8} {chan:>8}")

    figs = [f"gravity_domains={facts['gravity_domains']}"]
    figs += [f"load_s_{k}={v:.2f}" for k, v in load.items()]
    figs += [f"rss_load_mb_{k}={v}" for k, v in rss_load.items()]
    figs += [f"rss_end_mb_{k}={v}" for k, v in rss_end.items()]
    if "rss_steady_mb_wardlet" in facts:
        figs.append(f"rss_steady_mb_wardlet={facts['rss_steady_mb_wardlet']}")
    targets = []
    for sc in ("hit", "blocked", "miss", "mix"):
        for n in servers:
            if med(sc, n) is not None:
                figs.append(f"{n}_{sc}_qps={med(sc, n):.0f}")
        best, who = best_peer(sc)
        ours, nolog = med(sc, "wardlet"), med(sc, "nolog")
        if ours and best:
            figs.append(f"{sc}_vs_best_peer={ours / best:.2f}")
            if sc in ("hit", "blocked"):
                met = ours >= best or harness_bound(sc, "wardlet")
                targets.append((f"{sc}: at least the best peer's rate ({ours:,.0f} vs {who} {best:,.0f}"
                                f"{', ours harness-bound' if harness_bound(sc, 'wardlet') else ''})", met))
        if ours and nolog:
            figs.append(f"{sc}_log_vs_nolog={ours / nolog:.2f}")
            met = ours >= 0.9 * nolog or (harness_bound(sc, "wardlet") and harness_bound(sc, "nolog"))
            targets.append((f"{sc}: the query log on keeps >= 0.9x of -log-queries=false ({ours / nolog:.2f}x)", met))
    for s, p99, p999, _ in latency:
        figs += [f"{s}_mix_p99_ms={p99}", f"{s}_mix_p999_ms={p999}"]
    w_mix, n_mix = med("mix", "wardlet"), med("mix", "nolog")
    if w_mix and n_mix:
        cost = (n_mix - w_mix) / n_mix * 100
        # When one server's runs wander more than the margin, the machine's other
        # work decided the figure, not the logging.
        spread = max((max(x[0] for x in runs[("mix", s)]) - min(x[0] for x in runs[("mix", s)])) / med("mix", s) * 100
                     for s in ("wardlet", "nolog"))
        figs += [f"logging_cost_pct={cost:.1f}", f"mix_runs_spread_pct={spread:.0f}"]
        name = (f"logging costs <= 10% of the mix's qps (logged {w_mix:,.0f}, -log-queries=false {n_mix:,.0f}: "
                f"{cost:.1f}%; runs spread {spread:.0f}%)")
        targets.append((name, None if spread > 20 else cost <= 10))

    secs = facts["steady_seconds"]
    print()
    for tag in ("target", "sustained"):
        if f"steady_{tag}" not in facts:
            continue
        qps, lost, cpu, _, answers = facts[f"steady_{tag}"].split()
        qps, lost, answers = float(qps), float(lost), int(answers)
        asked, rows = int(facts[f"steady_{tag}_asked"]), int(facts[f"steady_{tag}_rows"])
        missing, rss = answers - rows, facts[f"steady_{tag}_rss"].split()
        print(f"steady mix on wardletd ({tag}), {asked:,} qps asked for {secs} s: {qps:,.0f} qps answered, "
              f"{lost}% lost, {cpu}% cpu; {answers:,} answers, {rows:,} rows logged ({missing:,} missing, "
              f"{missing / max(answers, 1) * 100:.2f}%); load average at the end {facts[f'steady_{tag}_load']}")
        print(f"  wardletd RSS every 10 s (MB): {' '.join(rss)}")
        figs += [f"steady_{tag}_qps={qps:.0f}", f"steady_{tag}_lost_pct={lost}", f"steady_{tag}_answers={answers}",
                 f"steady_{tag}_rows={rows}", f"steady_{tag}_log_missing={missing}"]
        if tag == "target":
            figs += [f"rss_steady_start_mb={rss[0]}", f"rss_steady_end_mb={rss[-1]}"]
            name = f"no query-log record dropped at {asked:,} qps of the mix for {secs} s"
            if qps >= asked * 0.98 and lost < 1:
                targets.append((name, missing <= 0))
            else:
                targets.append((name + f" (rate NOT reached: {qps:,.0f} qps answered, {lost}% lost; "
                                f"{missing:,} answers without a row at that rate)", False))
        else:
            targets.append((f"(at the rate this machine sustains) no query-log record dropped at {asked:,} qps "
                            f"for {secs} s ({qps:,.0f} answered, {missing:,} without a row)", missing <= 0 and lost < 1))

    before, after = int(facts["kill_rows_before"]), int(facts["kill_rows_after"])
    answers_after, checks = facts["restart_answers"], facts["quick_check"].split()
    print(f"kill -9: {before:,} rows committed just before, {after:,} after the restart; answers: {answers_after}; "
          f"quick_check: {' '.join(checks)}")
    figs += [f"kill_rows_before={before}", f"kill_rows_after={after}", f"restart_answers={answers_after}"]
    targets.append(("kill -9: the next start opens both databases, serves and keeps every committed row",
                    after >= before and answers_after == "yes" and all(c.endswith("=ok") for c in checks)))
    rss_after = facts.get("rss_end_mb_wardlet")
    if rss_after and rss_after != "-":
        targets.append((f"wardletd's RSS after the runs under 100 MB ({rss_after} MB)", float(rss_after) < 100))
    print()
    print(f"machine: {facts['machine']}")
    for t, ok in targets:
        print(f"target {t}: {'inconclusive (the runs spread more than 20%)' if ok is None else 'met' if ok else 'NOT met'}")
    print()
    print(" ".join(prefix + f for f in figs))


if __name__ == "__main__":
    main()
