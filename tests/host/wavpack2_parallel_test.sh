#!/usr/bin/env bash
# WavPack2 through the real 7-Zip with one and several threads: every thread
# count restores the files byte for byte, every count above one writes the same
# archive, and the archive stays close to the one-thread size.
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools sox cmp awk
require_plugin

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
# Long enough to be cut into several streams (131072 frames each).
run sox -R -n -r 44100 -c 2 -b 16 -e signed-integer cd.wav \
    synth 14 pluck 220 pluck 330 pluck 441 tremolo 3 40 fade 0 14 1
run sox -R -n -r 96000 -c 2 -b 24 -e signed-integer hires.wav \
    synth 6 pluck 200 pluck 301 tremolo 5 30
run sox -R -n -r 48000 -c 6 -b 16 -e signed-integer surround.wav \
    synth 7 pluck 110 pluck 165 pluck 220 pluck 275 pinknoise brownnoise vol 0.5
run sox -R -n -r 48000 -c 2 -b 24 -e signed-integer big-endian.aiff synth 9 pluck 180 pluck 270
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

same_archive() {
    [[ -f ${ARCHIVE[2]:-} && -f ${ARCHIVE[8]:-} ]] || {
        complain "no archives to compare"
        return 1
    }
    cmp -- "${ARCHIVE[2]}" "${ARCHIVE[8]}" || {
        complain "-mmt=2 and -mmt=8 wrote different archives"
        return 1
    }
}
check "-mmt=2 and -mmt=8 write the same archive" same_archive

# On music the streams of several threads cost next to nothing (the benchmark
# corpus packs 0.07% smaller at level 9). On these synthetic tones the library's
# search at the extra levels lands on quite different filters from one start
# or another, a few percent either way per file; a gross fault (warm-up blocks
# kept, settings lost in the workers) shows as far more.
close_size() {
    within_pct "$(size_of "${ARCHIVE[8]}")" "$(size_of "${ARCHIVE[1]}")" 10 "-mmt=8 archive against -mmt=1"
}
check "the -mmt=8 archive is close to the -mmt=1 one" close_size

finish
