#!/usr/bin/env bash
# WavPack2 through the real 7-Zip with one and several threads: every thread
# count restores the files byte for byte, every count above one writes the same
# archive, and the archive stays close to the one-thread size. A block of short
# files (packed side by side) makes the one-thread archive itself; files of
# every kind keep their order; a broken file among short ones fails the run as
# it does with one thread.
# Hosts: linux windows
# Cost: 40
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools sox cmp awk
require_plugin

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
# Long enough to be cut into several streams: at 8 kHz a segment is one block
# of 131072 frames, so these take the work of a few seconds at 44.1 kHz.
run sox -R -n -r 8000 -c 2 -b 16 -e signed-integer cd.wav \
    synth 40 pluck 220 pluck 330 pluck 441 tremolo 3 40 fade 0 40 1
run sox -R -n -r 96000 -c 2 -b 24 -e signed-integer hires.wav \
    synth 6 pluck 200 pluck 301 tremolo 5 30
run sox -R -n -r 8000 -c 6 -b 16 -e signed-integer surround.wav \
    synth 35 pluck 110 pluck 165 pluck 220 pluck 275 pinknoise brownnoise vol 0.5
run sox -R -n -r 8000 -c 2 -b 24 -e signed-integer big-endian.aiff synth 36 pluck 180 pluck 270
run sox -R -n -r 22050 -c 1 -b 16 -e signed-integer short.wav synth 1 pluck 440
FILES=(cd.wav hires.wav surround.wav big-endian.aiff short.wav)

declare -A ARCHIVE
pack_with() {
    local threads=$1
    roundtrip -mf=off -m0=WavPack2:x9 -m1=LZMA:d20 -mb0s1:1 "-mmt=$threads" -- "${FILES[@]}" || return 1
    ARCHIVE[$threads]=$WORK/mt$threads.7z
    cp -- "$RT_ARCHIVE" "${ARCHIVE[$threads]}"
}
for t in 1 2 8; do
    check "level 9 with -mmt=$t restores every file" pack_with "$t"
done

# same_archives A B WHAT: archives A and B are the same bytes.
same_archives() {
    [[ -f ${1:-} && -f ${2:-} ]] || {
        complain "no archives to compare"
        return 1
    }
    cmp -- "$1" "$2" || {
        complain "$3 wrote different archives"
        return 1
    }
}
check "-mmt=2 and -mmt=8 write the same archive" same_archives "${ARCHIVE[2]:-}" "${ARCHIVE[8]:-}" "-mmt=2 and -mmt=8"

# On music the streams of several threads cost next to nothing (the benchmark
# corpus packs 0.07% smaller at level 9). On these synthetic tones the library's
# search at the extra levels lands on quite different filters from one start
# or another, a few percent either way per file; a gross fault (warm-up blocks
# kept, settings lost in the workers) shows as far more.
close_size() {
    within_pct "$(size_of "${ARCHIVE[8]}")" "$(size_of "${ARCHIVE[1]}")" 10 "-mmt=8 archive against -mmt=1"
}
check "the -mmt=8 archive is close to the -mmt=1 one" close_size

# Short clips of many layouts and containers, each shorter than two segments.
C=$WORK/clips
mkdir -p "$C" && cd "$C" || die "cannot enter $C"
CLIPS=()
i=0
for layout in "44100 1 16 wav" "48000 2 24 wav" "8000 1 8 wav" "44100 2 16 aiff" "96000 2 24 wav" \
    "48000 6 16 wav" "44100 2 24 aiff" "22050 2 16 w64" "48000 1 24 aiff" "44100 2 16 wav"; do
    read -r rate ch bits ext <<<"$layout"
    for len in 1.3 2.6; do
        i=$((i + 1))
        enc=signed-integer
        ((bits == 8)) && enc=unsigned-integer
        name=clip$i.$ext
        run sox -R -n -r "$rate" -c "$ch" -b "$bits" -e "$enc" "$name" synth "$len" pluck $((150 + 37 * i)) \
            pluck $((220 + 53 * i)) fade 0 "$len" 0.3
        CLIPS+=("$name")
    done
done

clips_with() {
    local level=$1 threads=$2
    roundtrip -mf=off "-m0=WavPack2:x$level" -m1=LZMA:d20 -mb0s1:1 "-mmt=$threads" -- "${CLIPS[@]}" || return 1
    cp -- "$RT_ARCHIVE" "$WORK/clips-x$level-mt$threads.7z"
}
for level in 1 5; do
    for t in 1 2 8; do
        check "short clips at level $level with -mmt=$t restore" clips_with "$level" "$t"
    done
    for t in 2 8; do
        check "short clips at level $level: -mmt=$t writes the -mmt=1 archive" same_archives \
            "$WORK/clips-x$level-mt1.7z" "$WORK/clips-x$level-mt$t.7z" "-mmt=1 and -mmt=$t"
    done
done

# Clips, long files, files no parser takes and an empty file, mixed.
cp -- "$F/cd.wav" "$F/big-endian.aiff" "$F/short.wav" . || die "cannot copy the long files"
printf 'Notes on the recording.\n' >notes.txt || die "cannot write notes"
head -c 3000000 /dev/urandom >other.bin || die "cannot write other.bin"
: >empty.wav
MIXED=(clip1.wav cd.wav notes.txt clip7.aiff clip11.wav empty.wav big-endian.aiff other.bin clip15.w64 short.wav)
mixed_with() {
    local threads=$1
    roundtrip -mf=off -m0=WavPack2:x3:filter=copy -m1=LZMA:d20 -mb0s1:1 "-mmt=$threads" -- "${MIXED[@]}" || return 1
    cp -- "$RT_ARCHIVE" "$WORK/mixed-mt$threads.7z"
}
for t in 1 2 8; do
    check "short, long and other files with -mmt=$t restore" mixed_with "$t"
done
check "short, long and other files: -mmt=2 and -mmt=8 write the same archive" same_archives \
    "$WORK/mixed-mt2.7z" "$WORK/mixed-mt8.7z" "-mmt=2 and -mmt=8"

# A WAV file cut inside its header among short clips: every thread count
# fails with the same message.
head -c 30 clip2.wav >broken.wav || die "cannot cut a WAV file"
BROKEN=("${CLIPS[@]:0:8}" broken.wav "${CLIPS[@]:8}")
declare -A MESSAGE
broken_with() {
    local threads=$1
    pack_must_fail --expect "$HR_INVALID_DATA" -mf=off -m0=WavPack2:x1 -m1=LZMA:d20 -mb0s1:1 "-mmt=$threads" -- \
        "${BROKEN[@]}" || return 1
    MESSAGE[$threads]=$(grep -E -m1 "$HR_INVALID_DATA" "$Q7Z_LOG")
}
for t in 1 8; do
    check "a broken file among short clips fails the run with -mmt=$t" broken_with "$t"
done
same_message() {
    [[ -n ${MESSAGE[1]:-} && ${MESSAGE[1]} == "${MESSAGE[8]:-}" ]] || {
        complain "-mmt=1 said '${MESSAGE[1]:-}', -mmt=8 said '${MESSAGE[8]:-}'"
        return 1
    }
}
check "the broken file gives the same message with -mmt=1 and -mmt=8" same_message

finish
