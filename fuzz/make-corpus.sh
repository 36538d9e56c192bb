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

for f in "$a"/*; do
    n=$(basename "$f")
    cp "$f" "$corpus/can_compress_fuzz/$n"
    # Level 1, whole reads; and level 0 in 7-byte pieces for a few.
    { printf '\x01'; cat "$f"; } >"$corpus/roundtrip_fuzz/$n"
done
{ printf '\x1c'; cat "$a/s16_stereo.wav"; } >"$corpus/roundtrip_fuzz/pieces_s16_stereo.wav"
{ printf '\x1c'; cat "$a/s16.aiff"; } >"$corpus/roundtrip_fuzz/pieces_s16.aiff"
# With the encoder's worker threads: 2 (flags 0x09) and 8 (0x19).
{ printf '\x09'; cat "$a/s24_stereo.wav"; } >"$corpus/roundtrip_fuzz/threads2_s24_stereo.wav"
{ printf '\x19'; cat "$a/dsd_stereo.dsf"; } >"$corpus/roundtrip_fuzz/threads8_dsd_stereo.dsf"
# Raw mode: 16-bit stereo signed little-endian with a 44-byte header kept verbatim
# (format 1, 16 bits, 2 channels); and 24-bit mono big-endian unsigned.
{ printf '\x81\x48\x2c'; cat "$a/s16_stereo.wav"; } >"$corpus/roundtrip_fuzz/raw_s16_stereo"
{ printf '\x81\x14\x00'; head -c 600 "$a/s24_mono.aiff"; } >"$corpus/roundtrip_fuzz/raw_u24be_mono"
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
