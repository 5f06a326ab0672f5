#!/usr/bin/env python3
"""Splits a DNS server's answer times into where they were spent, from a capture
of lo (tcpdump -w) taken while dnsperf drove it.

  wiretimes.py PCAP SERVER_ADDR UPSTREAM_ADDR

Every client query is matched to its answer by client port and ID; a cache miss
(a name under miss.bench.example) also to the server's ask upstream and the
upstream's reply, by name (the bench never repeats a miss). Prints, in ms:
- per kind (hit, blocked, miss): p50, p99, p99.9 and the longest answer time;
- for misses: the time before the ask left, the upstream's own time and the
  time from its reply to the answer;
- stalls: runs of at least 5 queries answered in more than 4 ms that came
  within 10 ms of each other (the server, or its cpus, held up as a whole,
  rather than one slow query), with when each began in the capture.
"""
import struct
import sys

import pcap

STALL_MS = 4.0
STALL_GAP = 0.010
STALL_MIN = 5


def packets(path):
    """(time, src, sport, dst, dport, id, is_reply, qname) of each UDP/IPv4 DNS packet."""
    for t, src, dst, pkt, ihl in pcap.ipv4(path, 17):
        udp = pkt[ihl:]
        dns = udp[8:]
        if len(dns) < 12:
            continue
        sport, dport = struct.unpack(">HH", udp[:4])
        qid, flags = struct.unpack(">HH", dns[:4])
        labels, i = [], 12
        while i < len(dns) and dns[i] != 0 and len(labels) < 64:
            n = dns[i]
            labels.append(dns[i + 1:i + 1 + n].decode("latin-1").lower())
            i += 1 + n
        yield t, src, sport, dst, dport, qid, bool(flags >> 15), ".".join(labels)


def kind(name):
    if name.endswith(".miss.bench.example"):
        return "miss"
    head, _, rest = name.partition(".")
    return "hit" if rest == "bench.example" and head[:1] == "w" and head[1:].isdigit() else "blocked"


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))] * 1e3 if values else float("nan")


def spread(values):
    return "p50 %.3f p99 %.3f p99.9 %.3f max %.3f" % (pct(values, 0.5), pct(values, 0.99), pct(values, 0.999),
                                                     max(values) * 1e3 if values else float("nan"))


def exchanges(path, server, upstream):
    """The capture's DNS exchanges: asked {(client port, id): (time, name)}, answered {(client port, id): time},
    the first ask of each name to the upstream and its first reply {name: time}, and the first packet's time."""
    asked, answered, sent_up, back_up = {}, {}, {}, {}
    start = None
    for t, src, sport, dst, dport, qid, reply, name in packets(path):
        start = t if start is None else min(start, t)
        if dst == server and dport == 53 and not reply:
            asked[(sport, qid)] = (t, name)
        elif src == server and sport == 53 and reply:
            answered[(dport, qid)] = t
        elif dst == upstream and dport == 53 and not reply:
            sent_up.setdefault(name, t)
        elif src == upstream and sport == 53 and reply:
            back_up.setdefault(name, t)
    return asked, answered, sent_up, back_up, start


def main():
    path, server, upstream = sys.argv[1:4]
    asked, answered, sent_up, back_up, start = exchanges(path, server, upstream)
    by_kind, parts, done = {}, {"before the ask": [], "upstream": [], "after its reply": []}, []
    for key, (t, name) in asked.items():
        if key not in answered:
            continue
        took = answered[key] - t
        done.append((t, took))
        k = kind(name)
        by_kind.setdefault(k, []).append(took)
        if k == "miss" and name in sent_up and name in back_up:
            parts["before the ask"].append(sent_up[name] - t)
            parts["upstream"].append(back_up[name] - sent_up[name])
            parts["after its reply"].append(answered[key] - back_up[name])
    print("%d queries, %d answered in the capture" % (len(asked), len(done)))
    for k in ("hit", "blocked", "miss"):
        if k in by_kind:
            print("%s (%d): %s ms" % (k, len(by_kind[k]), spread(by_kind[k])))
    for part, values in parts.items():
        if values:
            print("miss, %s: %s ms" % (part, spread(values)))
    stalls, run = [], []
    for t, took in sorted(done):
        if took * 1e3 <= STALL_MS:
            continue
        if run and t - run[-1][0] > STALL_GAP:
            stalls.append(run)
            run = []
        run.append((t, took))
    if run:
        stalls.append(run)
    stalls = [s for s in stalls if len(s) >= STALL_MIN]
    slow = sum(len(s) for s in stalls)
    worst = sorted(stalls, key=lambda s: -max(took for _, took in s))[:6]
    print("stalls: %d, holding %d queries over %.0f ms; worst: %s" % (
        len(stalls), slow, STALL_MS,
        ", ".join("%.0f ms at %.2f s (%d queries)" % (max(took for _, took in s) * 1e3, s[0][0] - start, len(s))
                  for s in worst) or "none"))


if __name__ == "__main__":
    main()
