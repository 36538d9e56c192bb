#!/usr/bin/env bash
# WavPack2 without -mf=off: 7-Zip puts its own Delta filter (distance = block
# align) in front of the coder for PCM WAV files (WAVE_FORMAT_PCM) of 8, 16,
# 24 and 32 bits; sox writes 24-bit WAV as WAVE_FORMAT_EXTENSIBLE, which gets
# none, libsndfile writes it as WAVE_FORMAT_PCM. The plug-in
# undoes it, packs the files as with -mf=off (within 1% of that size), stores
# the distance as a second coder property byte, and the archives restore. With
# -mf=off the property stays one byte. (This test alone packs without -mf=off,
# on purpose.)
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"

need_tools sox ffmpeg sndfile-convert python3 cmp
require_plugin

cd "$WORK" || die "cannot enter $WORK"
mkdir -p cd mixed && cd cd || die "cannot make folders"
for i in 1 2 3; do
    music_src "s$i.wav" 4 44100 2 "$i"
    run sox -R "s$i.wav" -b 16 -e signed-integer "0$i track.wav"
done
CD=("01 track.wav" "02 track.wav" "03 track.wav")
cd ../mixed || die "no folder"
music_src s.wav 2 44100 2 7
run sox -R s.wav -b 8 -e unsigned-integer -r 22050 -c 1 u8_mono.wav
run sox -R s.wav -b 16 -e signed-integer -c 1 s16_mono.wav
run sox -R s.wav -b 16 -e signed-integer s16_stereo.wav
run sox -R s.wav -b 24 -e signed-integer s24_stereo.wav
run sox -R s.wav -b 16 -e signed-integer -c 6 s16_6ch.wav
run sndfile-convert -pcm24 s16_stereo.wav sf_s24_stereo.wav
run sndfile-convert -pcm32 s16_stereo.wav sf_s32_stereo.wav
run sndfile-convert -pcm24 s16_6ch.wav sf_s24_6ch.wav
run ffmpeg -nostdin -v error -y -i s.wav -c:a pcm_s16le ffmpeg_s16.wav
run sox -R s.wav -b 16 -e signed-integer s16.aiff
{ cat s16_stereo.wav && printf 'trailing bytes after the RIFF chunk'; } >s16_trailing.wav || die "cannot write"
printf 'liner notes\n' >notes.txt || die "cannot write"
rm -f s.wav ../cd/s*.wav
MIXED=(u8_mono.wav s16_mono.wav s16_stereo.wav s24_stereo.wav s16_6ch.wav ffmpeg_s16.wav s16.aiff notes.txt)
# WAVE_FORMAT_PCM of 24 and 32 bits: Delta:6, Delta:8 and Delta:18.
WIDE=(sf_s24_stereo.wav sf_s32_stereo.wav sf_s24_6ch.wav)
M=(-m1=LZMA:d20 -mb0s1:1)

# coder_props ARCHIVE: the WavPack2 coder property bytes of each folder of an
# archive packed with -mhc=off (uncompressed headers), as hex, one per line.
coder_props() {
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
# coder flags (ID size 4, complex, with properties), the method ID, 3 in, 1 out
pattern = bytes([0x34, 0x04, 0xF7, 0x12, 0x01, 0x03, 0x01])
pos = data.find(pattern)
while pos >= 0:
    n = data[pos + len(pattern)]
    print(data[pos + len(pattern) + 1:pos + len(pattern) + 1 + n].hex())
    pos = data.find(pattern, pos + 1)
PY
}

# plain_packs_as_off FOLDER OPTIONS -- FILES: packed without -mf=off, the
# archive restores, the host put its Delta filter in front, and the size is
# within 1% of the -mf=off archive.
plain_packs_as_off() {
    local opts=()
    while [[ $1 != -- ]]; do
        opts+=("$1")
        shift
    done
    shift
    roundtrip -mf=off "${opts[@]}" "${M[@]}" -- "$@" || return 1
    local off
    off=$(size_of "$RT_ARCHIVE")
    roundtrip "${opts[@]}" "${M[@]}" -- "$@" || return 1
    q7z l -slt "$RT_ARCHIVE" || return 1
    grep -q '^Method = Delta:[0-9]* WavPack2' "$Q7Z_LOG" || {
        complain "the host put no Delta filter in front: $(grep '^Method' "$Q7Z_LOG" | sort -u | tr '\n' ' ')"
        return 1
    }
    within_pct "$(size_of "$RT_ARCHIVE")" "$off" 1 "without -mf=off against -mf=off"
}

cd "$WORK/cd" || die "no cd folder"
check "CD tracks pack without -mf=off" plain_packs_as_off -m0=WavPack2 -- "${CD[@]}"
check "CD tracks pack without -mf=off, 4 threads" plain_packs_as_off -m0=WavPack2 -mmt=4 -- "${CD[@]}"
cd "$WORK/mixed" || die "no mixed folder"
check "8/16/24-bit WAV, AIFF and notes pack without -mf=off" \
    plain_packs_as_off -m0=WavPack2:filter=copy -- "${MIXED[@]}"
check "24- and 32-bit WAVE_FORMAT_PCM files pack without -mf=off" \
    plain_packs_as_off -m0=WavPack2 -- "${WIDE[@]}"

cd "$WORK/cd" || die "no cd folder"
props_bytes() {
    local d=$WORK/props got
    mkdir -p "$d"
    rm -f "$d"/*.7z
    q7z a -mhc=off -m0=WavPack2 "${M[@]}" "$d/plain.7z" -- "${CD[@]}" || return 1
    q7z a -mhc=off -mf=off -m0=WavPack2:x3 "${M[@]}" "$d/off.7z" -- "${CD[@]}" || return 1
    got=$(coder_props "$d/plain.7z")
    # level 5, distance 4 - 1
    [[ $got == 0503 ]] || {
        complain "WavPack2 properties with the host's Delta filter: '$got', expected 0503"
        return 1
    }
    got=$(coder_props "$d/off.7z")
    [[ $got == 03 ]] || {
        complain "WavPack2 properties with -mf=off: '$got', expected the level byte 03 alone"
        return 1
    }
}
check "coder properties: level and distance behind the host's filter, the level alone with -mf=off" props_bytes

one_file() {
    roundtrip -m0=WavPack2 "${M[@]}" -- "${CD[@]}" || return 1
    local d=$WORK/one
    rm -rf -- "$d"
    q7z x -o"$d" "$RT_ARCHIVE" -- "02 track.wav" || return 1
    cmp -- "02 track.wav" "$d/02 track.wav" || return 1
    [[ ! -e "$d/03 track.wav" ]]
}
check "one file of the block extracts alone" one_file

# Bytes past a WAV file's RIFF chunk inside the filtered block: kept verbatim
# with filter=copy; without it the run fails cleanly.
cd "$WORK/mixed" || die "no mixed folder"
check "trailing bytes after a RIFF chunk, filter=copy" \
    roundtrip -m0=WavPack2:filter=copy "${M[@]}" -- s16_trailing.wav s16_stereo.wav
check "trailing bytes after a RIFF chunk, no filter=copy" \
    pack_must_fail --expect "$HR_INVALID_DATA" -m0=WavPack2 "${M[@]}" -- s16_trailing.wav s16_stereo.wav

finish
