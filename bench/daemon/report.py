#!/usr/bin/env python3
"""bench/daemon/run's table, targets and last line of figures.

  report.py FACTS RESULTS LOGGED

FACTS: "name=value" lines in the order the run found them. RESULTS: one line a
peak run, "scenario server round qps lost% cpu% rcode answers busiest idle% steal% load".
LOGGED: one line a run of the logging wardletd, "scenario round answers rows".
"""
import statistics
import sys


def main():
    facts_path, results_path, logged_path = sys.argv[1:4]
    facts = {}
    for line in open(facts_path):
        k, _, v = line.rstrip("\n").partition("=")
        facts[k] = v
    servers = facts["servers"].split()

    runs = {}
    for line in open(results_path):
        sc, s, _, qps, lost, cpu, rcode, _, busy, idle, steal, load = line.split()
        runs.setdefault((sc, s), []).append((float(qps), float(lost), float(cpu), rcode, busy, float(idle), float(steal),
                                             load))

    def med(sc, s, i=0):
        r = runs.get((sc, s))
        return statistics.median(x[i] for x in r) if r else None

    def cell(v):
        return f"{v:,.0f}" if v is not None else "-"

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
    print()
    print(f"{'scenario':9} " + " ".join(f"{n + ' qps':>13}" for n in servers) +
          "   cpu us/query (" + "/".join(servers) + ")")
    for sc in ("hit", "blocked", "miss", "mix"):
        if any((sc, n) in runs for n in servers):
            print(f"{sc:9} " + " ".join(f"{cell(med(sc, n)):>13}" for n in servers) + "   " +
                  "/".join(us_per_query(sc, n) for n in servers))
    print()
    print("runs (qps, lost%, server process cpu% (100 = one core), main rcode, busiest threads' cpu%, "
          "server cores idle%/stolen%, machine load average):")
    for (sc, s), r in sorted(runs.items()):
        print(f"  {sc:8} {s:8} " + "  |  ".join(f"{q:.0f} {l:.2f} {c:.0f} {rc} {b} {i:.0f}/{st:.0f} {la}"
                                            for q, l, c, rc, b, i, st, la in r))
    logged = [line.split() for line in open(logged_path)]
    if logged:
        print()
        print("wardletd's query log in the peak runs (answers -> rows, share missing):")
        for sc, rnd, done, n in logged:
            done, n = int(done), int(n)
            print(f"  {sc:8} #{rnd}  {done:>10,} -> {n:>10,}  {(done - n) / max(done, 1) * 100:6.2f}%")

    figs = [f"gravity_domains={facts['gravity_domains']}"]
    figs += [f"load_s_{k}={v:.2f}" for k, v in load.items()]
    figs += [f"rss_load_mb_{k}={v}" for k, v in rss_load.items()]
    targets = []
    for sc in ("hit", "blocked", "miss", "mix"):
        for n in servers:
            if med(sc, n) is not None:
                figs.append(f"{n}_{sc}_qps={med(sc, n):.0f}")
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
    print()
    print(f"machine: {facts['machine']}")
    for t, ok in targets:
        print(f"target {t}: {'inconclusive (the runs spread more than 20%)' if ok is None else 'met' if ok else 'NOT met'}")
    print()
    print(" ".join(figs))


if __name__ == "__main__":
    main()
