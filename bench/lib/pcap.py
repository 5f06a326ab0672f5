"""Reads the IPv4 packets of a little-endian pcap file, as tcpdump -w writes it on lo."""
import struct
import sys


def ipv4(path, proto):
    """(time, src, dst, packet, header length) of each IPv4 packet of protocol proto (6 TCP, 17 UDP)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return
    magic = struct.unpack("<I", data[:4])[0]
    if magic not in (0xA1B2C3D4, 0xA1B23C4D):
        sys.exit(f"{path}: not a little-endian pcap file")
    frac = 1e-9 if magic == 0xA1B23C4D else 1e-6
    link = struct.unpack("<I", data[20:24])[0]
    skip = {1: 14, 113: 16, 276: 20}.get(link)
    if skip is None:
        sys.exit(f"{path}: link type {link} not handled")
    off = 24
    while off + 16 <= len(data):
        sec, sub, incl, _ = struct.unpack("<IIII", data[off:off + 16])
        pkt = data[off + 16 + skip:off + 16 + incl]
        off += 16 + incl
        if len(pkt) < 20 or pkt[0] >> 4 != 4 or pkt[9] != proto:
            continue
        yield (sec + sub * frac, ".".join(map(str, pkt[12:16])), ".".join(map(str, pkt[16:20])), pkt,
               (pkt[0] & 15) * 4)
