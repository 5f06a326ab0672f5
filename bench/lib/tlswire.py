#!/usr/bin/env python3
"""Splits the life of short HTTPS connections (one request each) into where
it was spent, from a capture of lo (tcpdump -w) taken while h2load drove a
server, seen from the wire.

  tlswire.py PCAP SERVER_ADDR SERVER_PORT [--show N]

Each connection, from the client's SYN on, goes through these turns, named by
who has to act next:
- accept: SYN to the client's first bytes (the ClientHello; the kernel's
  handshake and the client's own start);
- hello: the ClientHello to the server's first bytes (accept, hand-over and
  the server's ClientHello work: key share, signature, its flight);
- flight: the server's first bytes to its last before the client speaks again
  (a flight written in one go is 0);
- client: that to the client's next bytes (its Finished and request);
- answer: the client's Finished to the server's first bytes after it (the
  Finished, a ticket, HTTP/2's SETTINGS, the request and its answer);
- answered: the client's Finished to the server's last bytes before the client
  closes (the whole of what the server sends for it);
- close: that to the client's FIN.
Prints, in ms, p50 / p90 / p99 of each turn over the connections that were seen
whole, the server's segments and bytes per connection, and with --show N the
timelines of N connections.
"""
import struct
import sys

import pcap


def segments(path, server, port):
    """(time, conn key, from_server, flags, payload length) of each TCP/IPv4 segment to or from server:port."""
    for t, src, dst, pkt, ihl in pcap.ipv4(path, 6):
        if len(pkt) < ihl + 20:
            continue
        total = struct.unpack(">H", pkt[2:4])[0]
        tcp = pkt[ihl:]
        sport, dport = struct.unpack(">HH", tcp[:4])
        doff = (tcp[12] >> 4) * 4
        flags = tcp[13]
        if src == server and sport == port:
            yield t, (dst, dport), True, flags, total - ihl - doff
        elif dst == server and dport == port:
            yield t, (src, sport), False, flags, total - ihl - doff


SYN, FIN, RST = 0x02, 0x01, 0x04
TURNS = ["accept", "hello", "flight", "client", "answer", "answered", "close"]


def turns(events):
    """The turns of one connection's events (time, from_server, flags, length), or None when not seen whole."""
    t0 = next((t for t, srv, fl, n in events if not srv and fl & SYN and not fl & 0x10), None)
    if t0 is None:
        return None
    data = [(t, srv) for t, srv, fl, n in events if n > 0]
    fin = next((t for t, srv, fl, n in events if not srv and fl & (FIN | RST)), None)
    if fin is None or len(data) < 4:
        return None
    # runs of bytes from one side: [(side, first, last)]
    runs = []
    for t, srv in data:
        if runs and runs[-1][0] == srv:
            runs[-1][2] = t
        else:
            runs.append([srv, t, t])
    if len(runs) < 4 or runs[0][0] or not runs[1][0] or runs[2][0]:
        return None
    hello, flight, finished = runs[0], runs[1], runs[2]
    after = [r for r in runs[3:] if r[0] and r[1] <= fin]
    if not after:
        return None
    return {
        "accept": hello[1] - t0,
        "hello": flight[1] - hello[2],
        "flight": flight[2] - flight[1],
        "client": finished[1] - flight[2],
        "answer": after[0][1] - finished[1],
        "answered": after[-1][2] - finished[1],
        "close": fin - after[-1][2],
    }


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))] * 1e3 if values else float("nan")


def main():
    path, server, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    show = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[4] == "--show" else 0
    conns = {}
    for t, key, srv, fl, n in segments(path, server, port):
        if not srv and fl & SYN and not fl & 0x10:
            conns[key] = []  # a port used again starts a new connection
        if key in conns:
            conns[key].append((t, srv, fl, n))
    whole = []
    for key, events in conns.items():
        r = turns(events)
        if r is None:
            continue
        r["segments"] = sum(1 for t, srv, fl, n in events if srv and n > 0)
        r["bytes"] = sum(n for t, srv, fl, n in events if srv)
        whole.append(r)
        if show > 0:
            show -= 1
            t0 = events[0][0]
            print("conn %s:%d: " % key + " ".join(
                "%s%.3f%s%s" % ("S" if srv else "C", (t - t0) * 1e3,
                                "".join(c for b, c in ((SYN, "s"), (FIN, "f"), (RST, "r")) if fl & b),
                                "+%d" % n if n else "")
                for t, srv, fl, n in events))
    print(f"{len(whole)} of {len(conns)} connections seen whole; ms p50 / p90 / p99:")
    print("  " + "  ".join(f"{k} {pct([r[k] for r in whole], 0.5):.3f} / {pct([r[k] for r in whole], 0.9):.3f} / "
                           f"{pct([r[k] for r in whole], 0.99):.3f}" for k in TURNS[:4]))
    print("  " + "  ".join(f"{k} {pct([r[k] for r in whole], 0.5):.3f} / {pct([r[k] for r in whole], 0.9):.3f} / "
                           f"{pct([r[k] for r in whole], 0.99):.3f}" for k in TURNS[4:]))
    if whole:
        print("  server segments with bytes per connection %.2f, server bytes %.0f (means)" % (
            sum(r["segments"] for r in whole) / len(whole), sum(r["bytes"] for r in whole) / len(whole)))


if __name__ == "__main__":
    main()
