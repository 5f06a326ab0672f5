#!/usr/bin/env python3
"""Asks one DNS server over UDP, again and again, until its answer for a name
shows what the caller waits for, and prints the seconds since a given moment.

  dnsprobe.py ADDR NAME {blocked|answered} SINCE TIMEOUT [PID]

blocked: NXDOMAIN, or NOERROR with an A record of 0.0.0.0 (how a filter says
no); answered: any reply. SINCE is a Unix time (float) the figure counts from;
after TIMEOUT seconds it gives up with status 1, and also as soon as PID (the
server) has ended.
"""
import os
import random
import socket
import struct
import sys
import time


def query(name, qid):
    header = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.rstrip(".").split("."))
    return header + labels + b"\0" + struct.pack(">HH", 1, 1)


def blocked(reply):
    rcode = reply[3] & 0x0F
    if rcode == 3:
        return True
    answers = struct.unpack(">H", reply[6:8])[0]
    # one A answer to our own question ends with its 4 bytes of address
    return rcode == 0 and answers >= 1 and reply[-4:] == b"\0\0\0\0"


def alive(pid):
    if pid is None:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def main():
    addr, name, want, since, timeout = sys.argv[1:6]
    pid = int(sys.argv[6]) if len(sys.argv) > 6 else None
    since, deadline = float(since), time.monotonic() + float(timeout)
    rng = random.Random(1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(0.2)
    while time.monotonic() < deadline and alive(pid):
        qid = rng.randrange(65536)
        try:
            sock.sendto(query(name, qid), (addr, 53))
            while True:
                reply = sock.recv(4096)
                if len(reply) >= 12 and struct.unpack(">H", reply[:2])[0] == qid:
                    break
            if want == "answered" or blocked(reply):
                print(f"{time.time() - since:.2f}")
                return 0
        except OSError:  # a time-out or a refused port while the server starts
            pass
        time.sleep(0.02)
    return 1


if __name__ == "__main__":
    sys.exit(main())
