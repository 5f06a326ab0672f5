#!/usr/bin/env python3
"""Splits a server's time per short HTTPS connection (one request each) into
its turns, from `perf trace` of its socket calls taken while h2load drove it.

  tlssyscalls.py TRACE

TRACE is perf trace's output (-e accept,accept4,recvmsg,sendmsg,recvfrom,sendto,
read,write,readv,writev,close). Each connection is followed by its descriptor from the
accept that returned it to its close, in ms:
- pickup: accept to the loop's first read of it (the hand-over);
- hello: that to the first read with bytes (the ClientHello; 0 when it was
  there already);
- flight: the ClientHello read to the server's first write (its ClientHello work
  and what ran before it on the loop);
- finished: that write to the next read with bytes (the client's turn);
- answer: the client's Finished read to the server's next write (the Finished,
  the request read, its answer);
- close: that write to the close.
Prints p50 / p90 / p99 of each, the reads that found nothing and the reads and
writes with bytes per connection.
"""
import re
import sys

LINE = re.compile(r"^\s*([\d.]+) \(\s*([\d.]+) ms\): (\S+)/(\d+) (\w+)\((?:fd: )?(\d+)?[^)]*\)\s+= (-?\d+|\w+)")
READS = {"read", "readv", "recvmsg", "recvfrom", "recv"}
WRITES = {"write", "sendmsg", "sendto", "send", "writev"}
TURNS = ["pickup", "hello", "flight", "finished", "answer", "close"]


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))] if values else float("nan")


def main():
    conns, done = {}, []
    for line in open(sys.argv[1], errors="replace"):
        m = LINE.match(line)
        if not m:
            continue
        start, dur, _, _, call, fd, ret = m.groups()
        end = float(start) + float(dur)
        if call in ("accept", "accept4"):
            if ret.isdigit() or (ret.lstrip("-").isdigit() and int(ret) >= 0):
                conns[int(ret)] = {"accept": end, "events": []}
            continue
        if fd is None or int(fd) not in conns:
            continue
        c = conns[int(fd)]
        if call == "close":
            c["close"] = float(start)
            done.append(conns.pop(int(fd)))
            continue
        n = int(ret) if ret.lstrip("-").isdigit() else -1
        if call in READS:
            c["events"].append(("r", float(start), end, n))
        elif call in WRITES:
            c["events"].append(("w", float(start), end, n))
    rows = []
    for c in done:
        ev = c["events"]
        reads = [e for e in ev if e[0] == "r"]
        got = [e for e in reads if e[3] > 0]
        writes = [e for e in ev if e[0] == "w" and e[3] > 0]
        if not reads or len(got) < 2 or len(writes) < 2:
            continue
        hello = got[0]
        flight = next((w for w in writes if w[1] >= hello[2]), None)
        if flight is None:
            continue
        finished = next((r for r in got if r[1] >= flight[2]), None)
        if finished is None:
            continue
        answer = next((w for w in writes if w[1] >= finished[2]), None)
        if answer is None:
            continue
        rows.append({
            "pickup": reads[0][1] - c["accept"],
            "hello": hello[2] - reads[0][1],
            "flight": flight[1] - hello[2],
            "finished": finished[2] - flight[2],
            "answer": answer[1] - finished[2],
            "close": c["close"] - answer[2],
            "empty": sum(1 for r in reads if r[3] <= 0),
            "reads": len(got),
            "writes": len(writes),
        })
    print(f"{len(rows)} of {len(done)} closed connections followed whole; ms p50 / p90 / p99:")
    print("  " + "  ".join(f"{k} {pct([r[k] for r in rows], 0.5):.3f} / {pct([r[k] for r in rows], 0.9):.3f} / "
                           f"{pct([r[k] for r in rows], 0.99):.3f}" for k in TURNS))
    if rows:
        print("  per connection: reads that found nothing %.2f, reads with bytes %.2f, writes %.2f (means)" % tuple(
            sum(r[k] for r in rows) / len(rows) for k in ("empty", "reads", "writes")))


if __name__ == "__main__":
    main()
