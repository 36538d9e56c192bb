#!/usr/bin/env python3
"""Writes a ZIP archive with WavPack entries (ZIP compression method 97).

  zip97.py OUT.zip [--wv NAME ORIGINAL WVFILE]... [--deflate NAME FILE]...
                   [--stored NAME FILE]...

A --wv entry stores WVFILE (a WavPack file the wavpack tool made of ORIGINAL)
as its compressed data, with method 97 in the local and the central header and
the CRC-32 and size of ORIGINAL, which is what an unpacker must restore. A
--deflate entry is an ordinary Deflate entry (method 8), a --stored entry an
ordinary stored one (method 0). Entries are written in the order given.
"""

import argparse
import os
import struct
import sys
import time
import zlib

METHOD_STORED = 0
METHOD_DEFLATE = 8
METHOD_WAVPACK = 97


def dos_time(t):
    tm = time.localtime(t)
    year = max(tm.tm_year, 1980)
    return ((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec // 2),
            ((year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 allow_abbrev=False)
    ap.add_argument("out")
    ap.add_argument("--wv", nargs=3, action="append", default=[], metavar=("NAME", "ORIGINAL", "WVFILE"))
    ap.add_argument("--deflate", nargs=2, action="append", default=[], metavar=("NAME", "FILE"))
    ap.add_argument("--stored", nargs=2, action="append", default=[], metavar=("NAME", "FILE"))
    args = ap.parse_args()

    # Keep the command-line order of the entries across the three options.
    order = []
    argv = sys.argv[2:]
    counters = {"--wv": 0, "--deflate": 0, "--stored": 0}
    for a in argv:
        if a in counters:
            kind = a
            values = getattr(args, a[2:])[counters[a]]
            counters[a] += 1
            order.append((kind, values))
    if not order:
        ap.error("no entries given")

    entries = []
    for kind, values in order:
        if kind == "--wv":
            name, original, wvfile = values
            plain = read(original)
            payload = read(wvfile)
            if payload[:4] != b"wvpk":
                sys.exit("zip97.py: %s is not a WavPack file" % wvfile)
            method = METHOD_WAVPACK
            src = original
        elif kind == "--deflate":
            name, src = values
            plain = read(src)
            co = zlib.compressobj(9, zlib.DEFLATED, -15)
            payload = co.compress(plain) + co.flush()
            method = METHOD_DEFLATE
        else:
            name, src = values
            plain = read(src)
            payload = plain
            method = METHOD_STORED
        crc = zlib.crc32(plain) & 0xFFFFFFFF
        if len(plain) >= 0xFFFFFFFF or len(payload) >= 0xFFFFFFFF:
            sys.exit("zip97.py: %s is too large for a ZIP without Zip64" % src)
        mtime = os.stat(src).st_mtime
        entries.append((name.encode("utf-8"), method, crc, plain, payload, dos_time(mtime)))

    out = bytearray()
    central = bytearray()
    for name, method, crc, plain, payload, (dtime, ddate) in entries:
        offset = len(out)
        flags = 0x800  # names are UTF-8
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, dtime, ddate,
                           crc, len(payload), len(plain), len(name), 0)
        out += name
        out += payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, flags,
                               method, dtime, ddate, crc, len(payload), len(plain),
                               len(name), 0, 0, 0, 0, (0o100644 << 16), offset)
        central += name
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                       len(central), cd_offset, 0)
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
