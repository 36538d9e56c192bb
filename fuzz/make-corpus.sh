#!/usr/bin/env bash
# Rebuilds the seed corpora of the fuzz targets in fuzz/corpus/ from small audio
# files made by real tools (sox, ffmpeg, wavpack/wvunpack). Each seed is a few KB.
#
#   fuzz/make-corpus.sh [BUILD]
#
# The seeds of decode_wavpack2_fuzz are the packed streams that the plug-in's
# own encoder makes of the audio seeds, so they need the built helper
# BUILD/fuzz/make_wavpack2_seeds (BUILD defaults to build-fuzz; fuzz/run.sh
# builds it). Without it those seeds are left as they are.
set -eu -o pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=${1:-$src/build-fuzz}
corpus=$src/fuzz/corpus
fixtool=(python3 "$src/tests/host/fixtool.py")
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

for t in sox ffmpeg wavpack wvunpack python3; do
    command -v "$t" >/dev/null || { echo "make-corpus.sh: $t is not installed" >&2; exit 2; }
done

a=$tmp/audio
mkdir -p "$a"
ff=(ffmpeg -nostdin -v error -y)
# Sources: a few milliseconds of plucked notes and noise.
sox -R -n -r 8000 -c 2 -b 32 -e floating-point "$tmp/st.wav" synth 0.04 pluck 220 pluck 330 synth 0.04 pinknoise mix vol 0.5
sox -R -n -r 8000 -c 1 -b 32 -e floating-point "$tmp/mono.wav" synth 0.05 pluck 262 synth 0.05 pinknoise mix vol 0.5
sox -R -n -r 8000 -c 6 -b 32 -e floating-point "$tmp/six.wav" synth 0.01 pluck 110 pluck 147 pluck 196 pluck 262 pluck 330 pluck 392

sox -R "$tmp/st.wav" -b 16 -e signed-integer "$a/s16_stereo.wav"
sox -R "$tmp/mono.wav" -b 8 -e unsigned-integer "$a/u8_mono.wav"
sox -R "$tmp/st.wav" -b 24 -e signed-integer "$a/s24_stereo.wav"
sox -R "$tmp/mono.wav" -b 32 -e floating-point "$a/f32_mono.wav"
sox -R "$tmp/six.wav" -b 16 -e signed-integer "$a/s16_51_ext.wav"
"${ff[@]}" -i "$tmp/st.wav" -c:a pcm_s16le -rf64 always "$a/rf64.wav"
"${ff[@]}" -i "$tmp/st.wav" -c:a pcm_s16le -metadata title=seed "$a/s16_info.wav"
"${fixtool[@]}" riff "$a/s16_stereo.wav" "$a/chunks_odd.wav" --before "odd =abc" --after "tail=12345" --drop-data 1
sox -R "$tmp/st.wav" -b 16 -e signed-integer "$a/s16.aiff"
sox -R "$tmp/mono.wav" -b 24 -e signed-integer "$a/s24_mono.aiff"
sox -R "$tmp/st.wav" -e floating-point -b 32 "$a/fl32.aifc"
"${ff[@]}" -i "$tmp/st.wav" -c:a pcm_s16le "$a/sowt.aifc"
sox -R "$tmp/st.wav" -b 16 -e signed-integer "$a/s16.w64"
"${ff[@]}" -i "$tmp/st.wav" -c:a pcm_s16be "$a/s16be.caf"
"${ff[@]}" -i "$tmp/six.wav" -c:a pcm_s16le -af aformat=channel_layouts=5.1 "$a/s16_51.caf"
"${fixtool[@]}" dsd "$tmp/dsd.raw" 2 0.0116
wavpack -q -y --raw-pcm=2822400,1,2 "$tmp/dsd.raw" -o "$tmp/dsd.wv"
wvunpack -q -y --dsf "$tmp/dsd.wv" -o "$a/dsd_stereo.dsf"
"${fixtool[@]}" dsd "$tmp/dsd1.raw" 1 0.004
wavpack -q -y --raw-pcm=2822400,1,1 "$tmp/dsd1.raw" -o "$tmp/dsd1.wv"
wvunpack -q -y --dff "$tmp/dsd1.wv" -o "$a/dsd_mono.dff"

rm -rf "$corpus/can_compress_fuzz" "$corpus/roundtrip_fuzz" "$corpus/decode_zip_fuzz"
mkdir -p "$corpus/can_compress_fuzz" "$corpus/roundtrip_fuzz" "$corpus/decode_zip_fuzz" "$corpus/decode_wavpack2_fuzz"

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }

# rt SEED [FIELD=VALUE...] [-- FILE]: a seed of roundtrip_fuzz, its fixed fields
# (as roundtrip_fuzz.cpp lays them out; all 0 unless given) and then FILE, or
# for a made-up file (mode bits 4..6) the bytes its samples repeat.
rt() {
    python3 - "$corpus/roundtrip_fuzz/$1" "${@:2}" <<'PY'
import struct, sys
out, args = sys.argv[1], sys.argv[2:]
v = dict(flags=0, level=0, mode=0, named=0, bits=0, bytes=0, channels=0, rate=0, mask=0, header=0,
         sample_bytes=0, block=0, file_channels=0, layout=0, frames=0)
body = b""
while args:
    a = args.pop(0)
    if a == "--":
        body = open(args.pop(0), "rb").read()
        continue
    key, _, value = a.partition("=")
    if key not in v:
        sys.exit("rt: no field " + key)
    v[key] = int(value, 0)
fixed = struct.pack("<BBBBBBHIIHIIHBB", v["flags"], v["level"], v["mode"], v["named"], v["bits"], v["bytes"],
                    v["channels"], v["rate"], v["mask"], v["header"], v["sample_bytes"], v["block"],
                    v["file_channels"], v["layout"], v["frames"])
open(out, "wb").write(fixed + body)
PY
}

for f in "$a"/*; do
    n=$(basename "$f")
    cp "$f" "$corpus/can_compress_fuzz/$n"
    # Level 1, whole reads.
    rt "$n" level=1 -- "$f"
done
# Level 0 in 4-byte pieces (flags: bit 1, piece size - 1 in bits 4..7).
rt pieces_s16_stereo.wav flags=0x32 -- "$a/s16_stereo.wav"
rt pieces_s16.aiff flags=0x32 -- "$a/s16.aiff"
# With the encoder's worker threads: 2 (flags 0x04) and 8 (0x0c); the default
# level (flags bit 0) with a block length of 4096 frames named (named bit 7).
rt threads2_s24_stereo.wav flags=0x04 level=1 -- "$a/s24_stereo.wav"
rt threads8_dsd_stereo.dsf flags=0x0c level=1 -- "$a/dsd_stereo.dsf"
rt block4096_s16_51.caf flags=0x01 named=0x80 block=4096 -- "$a/s16_51.caf"
# Raw mode: 16-bit stereo signed little-endian with a 44-byte header kept
# verbatim (format 1; bits, bytes, channels and header named: 0x27); 24-bit
# mono big-endian unsigned (format 5); 32-bit float, 3 channels, 1000 sample
# bytes, 512-frame blocks.
rt raw_s16_stereo level=1 mode=1 named=0x27 bits=16 channels=2 header=44 -- "$a/s16_stereo.wav"
head -c 600 "$a/s24_mono.aiff" >"$tmp/head600"
rt raw_u24be_mono level=1 mode=5 named=0x27 bits=24 channels=1 -- "$tmp/head600"
rt raw_f32_3ch level=2 mode=3 named=0xC7 bits=32 channels=3 sample_bytes=1000 block=512 -- "$a/f32_mono.wav"
# Made-up files (mode bits 4..6) whose samples repeat a piece of noise: WAV
# 16-bit stereo, extensible WAV 24-bit 6 channels and 32-bit float, AIFF 8-bit
# 3 channels (64 frames: 0x44), DSF 1-bit stereo with one block group (4096
# frames: 0xc1), DSDIFF 5 channels (96 frames: 0x46).
head -c 300 "$a/s24_stereo.wav" | tail -c 256 >"$tmp/noise"
rt made_wav_s16_stereo level=1 mode=0x10 file_channels=2 layout=15 frames=0x44 -- "$tmp/noise"
rt made_wavex_s24_6ch level=1 mode=0x20 file_channels=6 layout=23 frames=0x44 -- "$tmp/noise"
rt made_wavex_f32_mono level=1 mode=0x20 file_channels=1 layout=0x20 frames=0x44 -- "$tmp/noise"
rt made_aiff_s8_3ch level=1 mode=0x30 file_channels=3 layout=7 frames=0x44 -- "$tmp/noise"
rt made_dsf_stereo level=1 mode=0x40 file_channels=2 layout=1 frames=0xc1 -- "$tmp/noise"
rt made_dff_5ch level=1 mode=0x50 file_channels=5 frames=0x46 -- "$tmp/noise"
# Cases that once packed and did not restore, or took memory a header declared:
# level 99; DSDIFF with 300 channels; a 4 KB DSF file of 4096 channels that
# declares 2^40 samples, with 2 threads.
rt level99_s16_stereo.wav level=99 -- "$a/s16_stereo.wav"
rt made_dff_300ch level=1 mode=0x50 file_channels=300 frames=0x46 -- "$tmp/noise"
python3 - "$tmp/declares.dsf" <<'PY'
import struct, sys
dsf = b"DSD " + struct.pack("<QQQ", 28, 28 + 52 + 12 + 4096, 0)
dsf += b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, 4096, 2822400, 1, 1 << 40, 4096, 0)
dsf += b"data" + struct.pack("<Q", 12 + 4096) + bytes(4096)
open(sys.argv[1], "wb").write(dsf)
PY
rt threads2_dsf_4096ch_declared flags=0x04 level=1 -- "$tmp/declares.dsf"
printf 'not audio at all\n' >"$corpus/can_compress_fuzz/text"

# ZIP entries: WavPack files with the header and trailer as wrappers.
for n in s16_stereo.wav u8_mono.wav s24_stereo.wav f32_mono.wav chunks_odd.wav s16.aiff s16.w64 s16be.caf; do
    wavpack -q -y "$a/$n" -o "$tmp/z.wv"
    size=$(stat -c %s "$a/$n")
    # Input and output sizes declared; and none declared, in 9-byte pieces.
    { printf '\x03'; le32 "$size"; cat "$tmp/z.wv"; } >"$corpus/decode_zip_fuzz/${n%.*}_${n##*.}.wv"
    { printf '\x8c'; le32 0; cat "$tmp/z.wv"; } >"$corpus/decode_zip_fuzz/${n%.*}_${n##*.}_nosizes.wv"
done
wavpack -q -y --raw-pcm=2822400,1,1 "$tmp/dsd1.raw" -o "$tmp/z.wv"
{ printf '\x03'; le32 "$(stat -c %s "$tmp/dsd1.raw")"; cat "$tmp/z.wv"; } >"$corpus/decode_zip_fuzz/dsd_raw.wv"

seeds=$build/fuzz/make_wavpack2_seeds
if [[ -x $seeds ]]; then
    rm -f "$corpus/decode_wavpack2_fuzz"/*
    for f in "$a"/*; do
        "$seeds" "$f" "$corpus/decode_wavpack2_fuzz/$(basename "$f")"
    done
    "$seeds" "$a/s16_stereo.wav" "$a/s16.aiff" "$a/dsd_mono.dff" "$corpus/decode_wavpack2_fuzz/three_files"
    # The encoder's parsers make no Delta-filtered section: one by hand, a
    # kind-4 record of 200 bytes through the host's Delta (distance 2), between
    # two verbatim records.
    python3 - "$corpus/decode_wavpack2_fuzz/delta_record" <<'PY'
import struct, sys
records = bytes([2, 10, 4, 0x80, 200, 3, 1, 1, 2, 6])
verbatim = bytes(range(10)) + bytes((i * 7) & 255 for i in range(200)) + b"tail!!"
seed = struct.pack("<BBHII", 0x07, 1, len(records), 0, len(verbatim)) + records + verbatim
open(sys.argv[1], "wb").write(seed)
PY
else
    echo "make-corpus.sh: $seeds not built; decode_wavpack2_fuzz seeds left as they are" >&2
fi
du -sh "$corpus"/*
