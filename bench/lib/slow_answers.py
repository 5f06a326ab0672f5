#!/usr/bin/env python3
"""Where a server's slow answers waited: a capture of lo (as wiretimes.py reads
it) set beside a scheduler trace of the same seconds (`perf script` of a
`perf sched record -k mono`, read on standard input).

  perf script -F comm,pid,tid,cpu,time,event,trace -i DATA |
    slow_answers.py PCAP SERVER_ADDR UPSTREAM_ADDR PID OFFSET CPUS

OFFSET is CLOCK_REALTIME minus CLOCK_MONOTONIC when the trace began (the
capture's times are real time); CPUS the server's cpus, comma-separated.

For each answer over SLOW_MS (0.5) on the wire (hits and blocked names from the
query in to the answer out; a miss's time before its ask and after the
upstream's reply), the thread of process PID that sent the answer (or the ask)
is followed through that time: waiting to be woken (the datagram not yet in its
socket: the sender's side of the kernel), runnable (woken, waiting for a cpu:
charged to what ran there, as listener_waits.py does), on a cpu, or blocked in
the kernel (D). Prints the shares per part, then the server's thread wake-ups
and its cpus' entries into idle per query over the trace.
"""
import bisect
import collections
import re
import sys

import wiretimes

SLOW_MS = 0.5
NEAR = 30e-6  # how far an answer's capture time may lie outside its sender's run

LINE = re.compile(r"\s*(.+?)\s+(\d+)/(\d+)\s+\[(\d+)\]\s+(\d+\.\d+):\s+(\S+):\s+(.*)")
SWITCH = re.compile(r"prev_comm=(.*?) prev_pid=(\d+) .*prev_state=(\S+) ==> next_comm=(.*?) next_pid=(\d+)")
WAKEUP = re.compile(r"comm=(.*?) pid=(\d+) .*target_cpu=(\d+)")


def state_after(prev_state):
    if prev_state.startswith("R"):
        return "runnable"
    return "blocked (D)" if "D" in prev_state else "waiting to be woken"


class Trace:
    def __init__(self, lines, offset, pid):
        self.pid = pid
        self.runs = collections.defaultdict(list)  # cpu -> [(start, end, tid, comm)]
        self.events = collections.defaultdict(list)  # tid -> [(time, "in" | "out" | "wake", cpu or state)]
        self.owner, self.comm = {}, {}
        self.first = self.last = None
        on = {}
        for line in lines:
            m = LINE.match(line)
            if not m:
                continue
            _, owner, tid, cpu, t, event, rest = m.groups()
            t, cpu = float(t) + offset, int(cpu)
            self.owner[int(tid)] = owner
            self.first = t if self.first is None else self.first
            self.last = t
            if event.endswith("sched_switch"):
                s = SWITCH.search(rest)
                if not s:
                    continue
                prev_comm, prev, prev_state, next_comm, nxt = s.groups()
                prev, nxt = int(prev), int(nxt)
                if cpu in on:
                    self.runs[cpu].append((on[cpu][0], t, on[cpu][1], on[cpu][2]))
                on[cpu] = (t, nxt, next_comm)
                self.comm[prev], self.comm[nxt] = prev_comm, next_comm
                self.events[prev].append((t, "out", prev_state))
                self.events[nxt].append((t, "in", cpu))
            elif event.endswith("sched_wakeup"):
                s = WAKEUP.search(rest)
                if s:
                    self.events[int(s.group(2))].append((t, "wake", int(s.group(3))))
        self.starts = {cpu: [r[0] for r in v] for cpu, v in self.runs.items()}
        self.times = {}

    def ours(self, tid):
        return tid != 0 and self.owner.get(tid) == self.pid

    def name(self, tid):
        return re.sub(r"[-:]?\d+$", "", self.comm.get(tid, "?"))

    def sender(self, t):
        """The server's thread on a cpu at t (or nearest to it within NEAR)."""
        best = None
        for cpu, v in self.runs.items():
            i = bisect.bisect_right(self.starts[cpu], t + NEAR) - 1
            while i >= 0 and v[i][1] >= t - NEAR:
                if self.ours(v[i][2]):
                    d = 0 if v[i][0] <= t <= v[i][1] else min(abs(t - v[i][0]), abs(t - v[i][1]))
                    if best is None or d < best[0]:
                        best = (d, v[i][2])
                i -= 1
        return best[1] if best else None

    def behind(self, cpu, a, b, tid, out):
        v = self.runs.get(cpu, [])
        i = max(0, bisect.bisect_right(self.starts.get(cpu, []), a) - 1)
        while i < len(v) and v[i][0] < b:
            o = min(b, v[i][1]) - max(a, v[i][0])
            if o > 0 and v[i][2] != tid:
                who = v[i][2]
                if who == 0:
                    out["a cpu waking from idle"] += o
                elif self.ours(who):
                    out[self.name(who)] += o
                else:
                    out["other programs"] += o
            i += 1

    def split(self, tid, a, b, states, behind):
        ev = self.events[tid]
        if tid not in self.times:
            self.times[tid] = [e[0] for e in ev]
        i = bisect.bisect_right(self.times[tid], a) - 1
        state, cpu = "waiting to be woken", None
        for t, kind, info in reversed(ev[:i + 1]):
            if kind == "in":
                state, cpu = "on a cpu", info
            elif kind == "out":
                state = state_after(info)
            else:
                state, cpu = "runnable", info
            break
        t, i = a, i + 1
        while True:
            nxt = min(ev[i][0], b) if i < len(ev) else b
            states[state] += nxt - t
            if state == "runnable" and cpu is not None:
                self.behind(cpu, t, nxt, tid, behind)
            if nxt >= b:
                return
            _, kind, info = ev[i]
            if kind == "in":
                state, cpu = "on a cpu", info
            elif kind == "out":
                state = state_after(info)
            elif state != "on a cpu":
                state, cpu = "runnable", info
            t, i = nxt, i + 1


def shares(counter):
    total = sum(counter.values()) or 1
    return ", ".join("%s %.1f%%" % (k, v / total * 100) for k, v in counter.most_common(8))


def main():
    path, server, upstream, pid, offset, cpus = sys.argv[1:7]
    trace = Trace(sys.stdin, float(offset), pid)
    if trace.first is None:
        print("no scheduler trace")
        return
    asked, answered, sent_up, back_up, _ = wiretimes.exchanges(path, server, upstream)
    parts = collections.defaultdict(list)  # part -> [(from, to)]
    queries = 0
    for key, (t, name) in asked.items():
        if not trace.first <= t <= trace.last:
            continue
        queries += 1
        if key not in answered or answered[key] > trace.last:
            continue
        if wiretimes.kind(name) != "miss":
            parts["hits and blocked names"].append((t, answered[key]))
        elif name in sent_up and name in back_up:
            parts["misses before the ask"].append((t, sent_up[name]))
            parts["misses after the reply"].append((back_up[name], answered[key]))
    for part in ("hits and blocked names", "misses before the ask", "misses after the reply"):
        spans = parts.get(part, [])
        slow = [(a, b) for a, b in spans if (b - a) * 1e3 > SLOW_MS]
        states, behind = collections.Counter(), collections.Counter()
        for a, b in slow:
            tid = trace.sender(b)
            if tid is not None:
                trace.split(tid, a, b, states, behind)
        print("%s over %.1f ms: %d of %d, %.1f ms in all; the sending thread: %s" % (
            part, SLOW_MS, len(slow), len(spans), sum(b - a for a, b in slow) * 1e3, shares(states) or "-"))
        if behind:
            print("  %s, runnable behind: %s" % (part, shares(behind)))
    cpu_set = {int(c) for c in cpus.split(",")}
    idle = sum(1 for c in cpu_set for r in trace.runs.get(c, []) if r[2] == 0)
    woken = collections.Counter()
    for tid, ev in trace.events.items():
        if trace.ours(tid):
            woken[trace.name(tid)] += sum(1 for e in ev if e[1] == "in")
    n = max(queries, 1)
    print("per query over %.1f s (%d queries): cpus entering idle %.2f, the server's threads put on a cpu %.2f (%s)" % (
        trace.last - trace.first, queries, idle / n, sum(woken.values()) / n,
        ", ".join("%s %.2f" % (k, v / n) for k, v in woken.most_common(6))))


if __name__ == "__main__":
    main()
