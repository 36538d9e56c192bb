#!/usr/bin/env python3
"""Edits of tool-made audio files and signals no tool writes, for the host tests.

  fixtool.py riff IN OUT [edits...]   rewrite a RIFF/WAVE file chunk by chunk
      --before ID=TEXT        add a chunk before the data chunk
      --after ID=TEXT         add a chunk after the data chunk
                              (ID "LIST/INFO" makes a LIST INFO chunk of
                              TEXT "INAM=title;IART=artist")
      --valid-bits N          set wValidBitsPerSample of an extensible fmt
      --drop-data N           cut N bytes off the end of the data chunk
      --empty-data            make the data chunk empty
    Chunks of odd size get their pad byte, and the RIFF size is recomputed.
  fixtool.py dsd OUT CHANNELS SECONDS [RATE]
      a raw 1-bit DSD stream (bytes interleaved by channel, most significant
      bit first) from a second-order sigma-delta modulator over a few tones
  fixtool.py chunks FILE      list the chunks of a RIFF/WAVE file (for checks)
  fixtool.py dsdfile dsf|dff OUT CHANNELS FRAMES
      a DSF or DSDIFF file of CHANNELS channels (up to 65535) and FRAMES bytes
      of 1-bit samples per channel at 2822400 Hz, for channel counts that no
      tool writes (wavpack and wvunpack stop at 256); the samples are a short
      pattern per channel with scattered changes, so that they compress a
      little. DSF pads the last block of each channel with zeros.
  fixtool.py declared FORMAT OUT CHANNELS BITS BYTES
      a header of FORMAT (wav, caf, aiff or dsf; BITS 8, 16, 24 or 32, for
      dsf 1) declaring far more samples than follow it (sizes near 2^32,
      "to the end" in CAF, 2^40 samples in DSF), then BYTES bytes of
      sample data (a few tones with noise)
"""

import math
import random
import struct
import sys


def die(msg):
    sys.stderr.write("fixtool.py: %s\n" % msg)
    sys.exit(1)


def read_riff(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        die("%s is not a RIFF/WAVE file" % path)
    chunks = []
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if len(body) != size:
            die("%s: chunk %r runs past the end of the file" % (path, cid))
        chunks.append([cid, bytearray(body)])
        pos += 8 + size + (size & 1)
    return chunks


def chunk_bytes(cid, body):
    out = cid + struct.pack("<I", len(body)) + bytes(body)
    if len(body) & 1:
        out += b"\0"
    return out


def make_chunk(desc):
    if "=" not in desc:
        die("chunk desc %r is not ID=TEXT" % desc)
    cid, text = desc.split("=", 1)
    if cid == "LIST/INFO":
        body = bytearray(b"INFO")
        for item in text.split(";"):
            key, value = item.split("=", 1)
            raw = value.encode() + b"\0"
            body += chunk_bytes(key.encode().ljust(4)[:4], raw)
        return [b"LIST", body]
    return [cid.encode().ljust(4)[:4], bytearray(text.encode())]


def cmd_riff(args):
    if len(args) < 2:
        die("riff needs IN and OUT")
    src, dst = args[0], args[1]
    before, after = [], []
    valid_bits = drop = None
    empty = False
    i = 2
    while i < len(args):
        a = args[i]
        if a in ("--before", "--after", "--valid-bits", "--drop-data") and i + 1 >= len(args):
            die("%s needs a value" % a)
        if a == "--before":
            before.append(make_chunk(args[i + 1]))
            i += 2
        elif a == "--after":
            after.append(make_chunk(args[i + 1]))
            i += 2
        elif a == "--valid-bits":
            valid_bits = int(args[i + 1])
            i += 2
        elif a == "--drop-data":
            drop = int(args[i + 1])
            i += 2
        elif a == "--empty-data":
            empty = True
            i += 1
        else:
            die("unknown option %s" % a)

    chunks = read_riff(src)
    ids = [c[0] for c in chunks]
    if b"data" not in ids or b"fmt " not in ids:
        die("%s has no fmt or data chunk" % src)
    out = []
    for cid, body in chunks:
        if cid == b"fmt " and valid_bits is not None:
            tag = struct.unpack_from("<H", body, 0)[0]
            if tag != 0xFFFE or len(body) < 40:
                die("%s: fmt is not WAVE_FORMAT_EXTENSIBLE" % src)
            struct.pack_into("<H", body, 18, valid_bits)
        if cid == b"data":
            out.extend(before)
            if drop is not None:
                if drop <= 0 or drop >= len(body):
                    die("cannot drop %d of %d data bytes" % (drop, len(body)))
                del body[len(body) - drop:]
            if empty:
                body = bytearray()
            out.append([cid, body])
            out.extend(after)
        else:
            out.append([cid, body])
    payload = b"WAVE" + b"".join(chunk_bytes(c, b) for c, b in out)
    with open(dst, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(payload)) + payload)


def cmd_chunks(args):
    for cid, body in read_riff(args[0]):
        print("%s:%d" % (cid.decode("latin-1").rstrip(), len(body)))


def cmd_dsd(args):
    if len(args) < 3:
        die("dsd needs OUT CHANNELS SECONDS [RATE]")
    dst, channels, seconds = args[0], int(args[1]), float(args[2])
    rate = int(args[3]) if len(args) > 3 else 2822400
    nbytes = int(rate * seconds) // 8
    rng = random.Random(channels * 1000 + nbytes)
    streams = []
    for ch in range(channels):
        # A few tones per channel, well below full scale so that the
        # second-order loop stays stable.
        tones = [(0.18, 2 * math.pi * (220.0 + 110.0 * ch) / rate),
                 (0.12, 2 * math.pi * (330.0 + 55.0 * ch) / rate),
                 (0.06, 2 * math.pi * (1250.0 + 40.0 * ch) / rate)]
        (a1, w1), (a2, w2), (a3, w3) = tones
        i1 = i2 = 0.0
        y = 1.0
        out = bytearray(nbytes)
        n = 0
        for b in range(nbytes):
            byte = 0
            for _ in range(8):
                x = a1 * math.sin(w1 * n) + a2 * math.sin(w2 * n) + a3 * math.sin(w3 * n) \
                    + (rng.random() - 0.5) * 0.02
                i1 += x - y
                i2 += i1 - y
                y = 1.0 if i2 >= 0.0 else -1.0
                byte = (byte << 1) | (1 if y > 0 else 0)
                n += 1
            out[b] = byte
        streams.append(out)
    inter = bytearray(nbytes * channels)
    for ch, s in enumerate(streams):
        inter[ch::channels] = s
    with open(dst, "wb") as f:
        f.write(inter)


def dsd_channel(rng, frames):
    pattern = rng.randbytes(61)
    out = bytearray((pattern * (frames // 61 + 1))[:frames])
    for _ in range(frames // 50):
        out[rng.randrange(frames)] = rng.randrange(256)
    return out


def cmd_dsdfile(args):
    if len(args) != 4 or args[0] not in ("dsf", "dff"):
        die("dsdfile needs dsf|dff OUT CHANNELS FRAMES")
    kind, dst, channels, frames = args[0], args[1], int(args[2]), int(args[3])
    rate = 2822400
    rng = random.Random(channels * 7919 + frames)
    if kind == "dsf":
        groups = (frames + 4095) // 4096
        data = bytearray()
        for _ in range(groups):
            for ch in range(channels):
                data += dsd_channel(rng, 4096)
        # Zero padding past the last frame in each channel's last block.
        used = frames - (groups - 1) * 4096
        if used < 4096:
            base = (groups - 1) * channels * 4096
            for ch in range(channels):
                start = base + ch * 4096 + used
                data[start:base + (ch + 1) * 4096] = bytes(4096 - used)
        total = 28 + 52 + 12 + len(data)
        head = b"DSD " + struct.pack("<QQQ", 28, total, 0)
        fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, channels, rate, 1, frames * 8, 4096, 0)
        body = b"data" + struct.pack("<Q", 12 + len(data))
        with open(dst, "wb") as f:
            f.write(head + fmt + body + data)
        return
    inter = bytearray(frames * channels)
    for ch in range(channels):
        inter[ch::channels] = dsd_channel(rng, frames)
    ids = b"".join(b"C%03d" % (ch % 1000) for ch in range(channels))
    props = (b"SND " + chunk_be(b"FS  ", struct.pack(">I", rate)) +
             chunk_be(b"CHNL", struct.pack(">H", channels) + ids) +
             chunk_be(b"CMPR", b"DSD " + bytes([14]) + b"not compressed" + b"\0"))
    form = b"DSD " + chunk_be(b"FVER", struct.pack(">I", 0x01050000)) + chunk_be(b"PROP", props) + \
        chunk_be(b"DSD ", bytes(inter))
    with open(dst, "wb") as f:
        f.write(b"FRM8" + struct.pack(">Q", len(form)) + form)


def chunk_be(cid, body):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack(">Q", len(body)) + body + pad


def sample_bytes(n):
    rng = random.Random(n)
    out = bytearray(n)
    for i in range(n):
        out[i] = (int(60 * math.sin(i * 0.01)) + rng.randrange(16)) & 0xFF
    return bytes(out)


def cmd_declared(args):
    if len(args) != 5:
        die("declared needs FORMAT OUT CHANNELS BITS BYTES")
    kind, dst = args[0], args[1]
    channels, bits, nbytes = int(args[2]), int(args[3]), int(args[4])
    width = (bits + 7) // 8
    align = width * channels
    huge = 0xFFFFFFF0 // align * align
    if kind == "wav":
        fmt = struct.pack("<HHIIHH", 1, channels, 48000, 48000 * align, align, bits)
        head = b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk_bytes(b"fmt ", fmt) + \
            b"data" + struct.pack("<I", huge)
    elif kind == "caf":
        desc = struct.pack(">d4sIIIII", 48000.0, b"lpcm", 2, align, 1, channels, bits)
        head = b"caff" + struct.pack(">HH", 1, 0) + b"desc" + struct.pack(">Q", len(desc)) + desc + \
            b"data" + struct.pack(">Q", 0xFFFFFFFFFFFFFFFF) + struct.pack(">I", 0)
    elif kind == "aiff":
        # 48000 as an 80-bit extended number.
        rate = struct.pack(">HQ", 0x400E, 48000 << 48)
        comm = struct.pack(">HIH", channels, 0xFFFFFFFF, bits) + rate
        head = b"FORM" + struct.pack(">I", 0xFFFFFFF0) + b"AIFF" + b"COMM" + struct.pack(">I", 18) + comm + \
            b"SSND" + struct.pack(">III", huge + 8, 0, 0)
    elif kind == "dsf":
        if bits != 1:
            die("dsf takes BITS 1")
        samples = 1 << 40
        fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2 if channels == 2 else 1, channels, 2822400, 1,
                                    samples, 4096, 0)
        data = b"data" + struct.pack("<Q", 12 + samples // 8 * channels)
        head = b"DSD " + struct.pack("<QQQ", 28, 28 + 52 + 12 + samples // 8 * channels, 0) + fmt + data
    else:
        die("declared: unknown format %s" % kind)
    with open(dst, "wb") as f:
        f.write(head + sample_bytes(nbytes))


def main():
    if len(sys.argv) < 2:
        die(__doc__)
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "riff":
        cmd_riff(args)
    elif cmd == "chunks":
        cmd_chunks(args)
    elif cmd == "dsd":
        cmd_dsd(args)
    elif cmd == "dsdfile":
        cmd_dsdfile(args)
    elif cmd == "declared":
        cmd_declared(args)
    else:
        die("unknown command %s" % cmd)


if __name__ == "__main__":
    main()
