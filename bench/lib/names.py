#!/usr/bin/env python3
"""The daemon benchmark's blocklist: the names of the real lists found in a
directory (plain, hosts and adblock lines alike), topped up with generated names
to a fixed count, all unique, one a line. Also writes a sample of them to query
and the same names as Unbound local zones and as a plain file for dnsdist.

  names.py LIST_DIR COUNT SEED SAMPLE OUT_DIR

LIST_DIR may be missing (generated names only). Prints "real=N generated=M".
Only names every server takes are kept: lower-case labels of 1-63 letters,
digits, "-" or "_", an alphabetic top-level label, nothing under "example"
(the benchmark's own upstream zone lives there).
"""
import os
import random
import re
import sys

NAME = re.compile(r"^(?=.{3,253}$)([a-z0-9_]([a-z0-9_-]{0,61}[a-z0-9_])?\.)+[a-z]{2,63}$")
TLDS = ["com", "net", "org", "io", "info", "xyz", "top", "site", "online", "biz", "de", "ru", "cn", "co", "app"]
LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789"


def candidates(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line or line.startswith("!"):
                continue
            if line.startswith("||"):
                line = line[2:].split("^", 1)[0]
            else:
                fields = line.split()
                line = fields[1] if len(fields) > 1 else fields[0]
            yield line.rstrip(".").lower()


def main():
    list_dir, count, seed, sample, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    names = {}
    if os.path.isdir(list_dir):
        for entry in sorted(os.listdir(list_dir)):
            if not entry.endswith(".txt"):
                continue
            for name in candidates(os.path.join(list_dir, entry)):
                if NAME.match(name) and not name.endswith(".example") and len(names) < count:
                    names[name] = None
    real = len(names)
    rng = random.Random(seed)
    while len(names) < count:
        label = "".join(rng.choice(LETTERS) for _ in range(rng.randint(5, 14)))
        sub = "".join(rng.choice(LETTERS) for _ in range(rng.randint(2, 6))) + "." if rng.random() < 0.4 else ""
        names[f"{sub}{label}.{rng.choice(TLDS)}"] = None
    ordered = list(names)
    with open(os.path.join(out, "names.txt"), "w") as f:
        f.writelines(n + "\n" for n in ordered)
    with open(os.path.join(out, "unbound-blocks.conf"), "w") as f:
        f.writelines(f'local-zone: "{n}." always_null\n' for n in ordered)
    with open(os.path.join(out, "blocked.txt"), "w") as f:
        f.writelines(n + " A\n" for n in rng.sample(ordered, min(sample, len(ordered))))
    print(f"real={real} generated={count - real}")


if __name__ == "__main__":
    main()
