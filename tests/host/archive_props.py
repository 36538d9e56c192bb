#!/usr/bin/env python3
"""Reads the coders of every folder of a 7z archive (its header compressed
with LZMA or not) and prints, one line per folder, each coder as
METHODID:PROPSHEX in the order they are stored, the WavPack2 coder marked with
the coder whose input its output feeds (the coder in front while packing).

  archive_props.py ARCHIVE           print the folders
  archive_props.py --check ARCHIVE   also check every WavPack2 coder's
                                     properties against the forms that the
                                     encoder writes today (docs/format.md,
                                     "Coder properties"); exit 1 on any other
  archive_props.py --serve           check the archive of each line read,
                                     answering one line each: "ok" or the
                                     problems found (for one process per test)

Files that are not 7z archives are skipped (exit 0, nothing printed). An
archive whose header is encrypted is reported as such and skipped.
"""
import lzma
import struct
import sys

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
WAVPACK2 = bytes.fromhex("04f71201")
DELTA = bytes.fromhex("03")
LZMA_ID = bytes.fromhex("030101")


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def byte(self):
        if self.pos >= len(self.data):
            raise ValueError("header ends early")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def bytes(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("header ends early")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def number(self):
        first = self.byte()
        mask = 0x80
        value = 0
        for i in range(8):
            if first & mask == 0:
                high = first & (mask - 1)
                return value | (high << (8 * i))
            value |= self.byte() << (8 * i)
            mask >>= 1
        return value


def skip_digests(r, count):
    if r.byte() == 0:  # not all defined: a bit vector
        defined = 0
        vector = r.bytes((count + 7) // 8)
        for i in range(count):
            if vector[i // 8] & (0x80 >> (i % 8)):
                defined += 1
    else:
        defined = count
    r.bytes(4 * defined)


def read_pack_info(r):
    pack_pos = r.number()
    count = r.number()
    sizes = []
    while True:
        pid = r.byte()
        if pid == 0x00:
            return pack_pos, sizes
        if pid == 0x09:
            sizes = [r.number() for _ in range(count)]
        elif pid == 0x0A:
            skip_digests(r, count)
        else:
            raise ValueError("unknown property %#x in PackInfo" % pid)


def read_folder(r):
    coders = []
    for _ in range(r.number()):
        flags = r.byte()
        method = r.bytes(flags & 0x0F)
        ins, outs = (r.number(), r.number()) if flags & 0x10 else (1, 1)
        props = r.bytes(r.number()) if flags & 0x20 else b""
        if flags & 0xC0:
            raise ValueError("alternative coder methods are not supported")
        coders.append({"method": method, "ins": ins, "outs": outs, "props": props})
    total_outs = sum(c["outs"] for c in coders)
    total_ins = sum(c["ins"] for c in coders)
    binds = [(r.number(), r.number()) for _ in range(total_outs - 1)]
    packed = total_ins - len(binds)
    if packed > 1:
        for _ in range(packed):
            r.number()
    return {"coders": coders, "binds": binds}


def read_unpack_info(r):
    if r.byte() != 0x0B:
        raise ValueError("UnpackInfo without folders")
    count = r.number()
    if r.byte() != 0:
        raise ValueError("external folders are not supported")
    folders = [read_folder(r) for _ in range(count)]
    if r.byte() != 0x0C:
        raise ValueError("UnpackInfo without unpack sizes")
    for f in folders:
        f["sizes"] = [r.number() for _ in range(sum(c["outs"] for c in f["coders"]))]
    while True:
        pid = r.byte()
        if pid == 0x00:
            return folders
        if pid == 0x0A:
            skip_digests(r, count)
        else:
            raise ValueError("unknown property %#x in UnpackInfo" % pid)


def read_streams_info(r):
    """PackInfo and the folders of a StreamsInfo; the rest is not read."""
    pack = (0, [])
    folders = []
    while True:
        pid = r.byte()
        if pid == 0x06:
            pack = read_pack_info(r)
        elif pid == 0x07:
            folders = read_unpack_info(r)
        else:
            return pack, folders  # SubStreamsInfo or the end: not needed


class ArchiveFile:
    """The parts of an archive file the header names, read on demand."""

    def __init__(self, path):
        self.f = open(path, "rb")

    def __getitem__(self, part):
        self.f.seek(part.start)
        return self.f.read(part.stop - part.start)

    def startswith(self, prefix):
        return self[0:len(prefix)] == prefix


def decode_header(data, r):
    """An encoded header: its folder (LZMA alone) decoded to the plain header."""
    (pack_pos, sizes), folders = read_streams_info(r)
    if len(folders) != 1:
        raise ValueError("an encoded header of %d folders" % len(folders))
    coder = folders[0]["coders"][0]
    if len(folders[0]["coders"]) != 1 or coder["method"] != LZMA_ID:
        return None  # encrypted (AES in front of LZMA) or another coder: not read here
    p = coder["props"]
    d = p[0]
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": struct.unpack("<I", p[1:5])[0],
                "lc": d % 9, "lp": (d // 9) % 5, "pb": d // 45}]
    start = 32 + pack_pos
    packed = data[start:start + sizes[0]]
    out = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters).decompress(packed)
    return out[:folders[0]["sizes"][0]]


def read_folders(path):
    data = ArchiveFile(path)
    if not data.startswith(SIGNATURE):
        return None
    offset, size = struct.unpack("<QQ", data[12:28])
    header = data[32 + offset:32 + offset + size]
    for _ in range(4):
        if not header:
            return []  # an empty archive
        r = Reader(header)
        pid = r.byte()
        if pid == 0x17:
            header = decode_header(data, r)
            if header is None:
                return "encrypted"
            continue
        if pid != 0x01:
            raise ValueError("unknown header kind %#x" % pid)
        pid = r.byte()
        if pid == 0x02:
            raise ValueError("archive properties are not supported")
        if pid == 0x03:
            read_streams_info(r)  # additional streams: skipped
            pid = r.byte()
        if pid != 0x04:
            return []  # no streams at all
        return read_streams_info(r)[1]
    raise ValueError("header encoded too many times")


def feeds(folder, index):
    """The coder whose input the output of coder index feeds, or None."""
    out_base = sum(c["outs"] for c in folder["coders"][:index])
    in_starts = []
    n = 0
    for c in folder["coders"]:
        in_starts.append(n)
        n += c["ins"]
    for in_index, out_index in folder["binds"]:
        if out_index == out_base:
            for k, start in enumerate(in_starts):
                if start <= in_index < start + folder["coders"][k]["ins"]:
                    return k
    return None


def check_wavpack2(folder, index):
    """None when the properties of coder index are a form written today."""
    props = folder["coders"][index]["props"]
    front = feeds(folder, index)
    front_coder = folder["coders"][front] if front is not None else None
    behind_delta = front_coder is not None and front_coder["method"] == DELTA
    if len(props) == 1:
        return None if props[0] <= 9 else "level byte %d above 9" % props[0]
    if len(props) == 2:
        if not behind_delta:
            return "two property bytes %s, but no Delta filter in front" % props.hex()
        if props[0] > 9:
            return "level byte %d above 9" % props[0]
        if front_coder["props"] != props[1:2]:
            return "distance byte %02x, but the Delta filter in front has %s" % (
                props[1], front_coder["props"].hex())
        return None
    return "%d property bytes (%s)" % (len(props), props.hex())


def problems(path):
    """The problems of the WavPack2 coders of an archive, [] when none."""
    try:
        folders = read_folders(path)
    except (OSError, ValueError, lzma.LZMAError, struct.error) as e:
        return ["%s: cannot read the 7z header: %s" % (path, e)]
    if folders is None or folders == "encrypted":
        return []
    found = []
    for number, folder in enumerate(folders):
        for i, c in enumerate(folder["coders"]):
            if c["method"] == WAVPACK2:
                problem = check_wavpack2(folder, i)
                if problem:
                    found.append("%s: folder %d: WavPack2 coder properties not of a form written today: %s"
                                 % (path, number, problem))
    return found


def main(argv):
    if argv == ["--serve"]:
        for line in sys.stdin:
            found = problems(line.rstrip("\n"))
            print("; ".join(found) if found else "ok", flush=True)
        return 0
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        folders = read_folders(argv[0])
    except (OSError, ValueError, lzma.LZMAError, struct.error) as e:
        print("%s: cannot read the 7z header: %s" % (argv[0], e), file=sys.stderr)
        return 1
    if folders is None:
        return 0
    if folders == "encrypted":
        print("%s: encrypted header, not read" % argv[0])
        return 0
    for folder in folders:
        parts = []
        for i, c in enumerate(folder["coders"]):
            text = "%s:%s" % (c["method"].hex(), c["props"].hex())
            if c["method"] == WAVPACK2:
                front = feeds(folder, i)
                if front is not None:
                    text += "<" + folder["coders"][front]["method"].hex()
            parts.append(text)
        print(" ".join(parts))
    if check:
        found = problems(argv[0])
        for problem in found:
            print(problem, file=sys.stderr)
        return 1 if found else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
