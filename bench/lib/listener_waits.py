#!/usr/bin/env python3
"""What a server's listeners waited behind once woken, from `perf sched timehist`
of the server's cpus (read on standard input).

  perf sched timehist -i DATA --cpu CPUS | listener_waits.py PID NAME

Each run of a thread of process PID named NAME (the listeners) that began more
than 0.05 ms after its wake-up is a wait; what ran on that cpu meanwhile is
charged with the overlap. Prints the waits' count, total and spread, then the
shares: the other listeners, each other thread of the server by name, other
programs, and the cpu coming out of idle.
"""
import collections
import re
import sys

MIN_MS = 0.05


def main():
    pid, name = sys.argv[1], sys.argv[2]
    runs = collections.defaultdict(list)  # cpu -> [(start, end, who)]
    waits = []  # (cpu, from, to, ms)
    for line in sys.stdin:
        p = line.split()
        if len(p) < 6 or not p[1].startswith("["):
            continue
        try:
            end = float(p[0])
            delay, run = float(p[-2]), float(p[-1])
        except ValueError:
            continue
        task = p[2]
        m = re.match(r"(.*)\[(\d+)(?:/(\d+))?\]$", task)
        comm, owner = (m.group(1), m.group(3) or m.group(2)) if m else (task, "")
        if comm == "<idle>":
            who = "cpu waking from idle"
        elif owner != pid:
            who = "other programs"
        elif comm == name:
            who = "other listeners"
        else:
            who = comm
        start = end - run / 1000
        runs[p[1]].append((start, end, who))
        if owner == pid and comm == name and delay > MIN_MS:
            waits.append((p[1], start - delay / 1000, start, delay))
    if not waits:
        print("no listener waited over %.2f ms" % MIN_MS)
        return
    behind = collections.Counter()
    for cpu, a, b, _ in waits:
        for s, e, who in runs[cpu]:
            o = min(e, b) - max(s, a)
            if o > 0:
                behind[who] += o * 1000
    ms = sorted(w[3] for w in waits)
    total = sum(ms)
    print("listener waits over %.2f ms: %d, total %.1f ms, p50 %.3f p99 %.3f max %.3f ms"
          % (MIN_MS, len(ms), total, ms[len(ms) // 2], ms[int(len(ms) * 0.99)], ms[-1]))
    charged = sum(behind.values()) or 1
    print("behind: " + ", ".join("%s %.1f%%" % (who, v / charged * 100) for who, v in behind.most_common(8)))


main()
