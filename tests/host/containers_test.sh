#!/usr/bin/env bash
# AIFF, AIFF-C, Wave64, CAF, DSF and DSDIFF files written by real tools go
# through the real 7-Zip with WavPack2, restore byte for byte, and compress as
# the wavpack tool compresses the same file; DSF and DSDIFF files of more
# channels than those tools write (made by fixtool.py) restore or are refused.
# Hosts: linux windows
# Cost: 60
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh" || die "cannot load fixtures.sh"

need_tools sox soxi ffmpeg ffprobe sndfile-convert wavpack wvunpack python3 file cmp od awk
require_plugin

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
make_container_fixtures .

# The default level is 5, the wavpack tool's -hhx2.
one_file() {
    roundtrip "${CHAIN[@]}" -- "$1" || return 1
    within_pct "$(size_of "$RT_ARCHIVE")" "$(wavpack_size 5 "$1")" 1 "$1 archive vs wavpack -hhx2" \
        "$ARCHIVE_SLACK"
}
for f in "${CONTAINER_FILES[@]}"; do
    check "$f: restores, within 1% of wavpack -hhx2 (plus 7-Zip's headers)" one_file "$f"
done

all_solid() {
    roundtrip "${CHAIN[@]}" -- "${CONTAINER_FILES[@]}" && archive_uses WavPack2
}
check "all ${#CONTAINER_FILES[@]} files in one solid archive" all_solid
check "all files, non-solid (-ms=off)" roundtrip "${CHAIN[@]}" -ms=off -- "${CONTAINER_FILES[@]}"
check "all files at level 0" roundtrip -mf=off -m0=WavPack2:x0 -m1=LZMA:d20 -mb0s1:1 -- "${CONTAINER_FILES[@]}"

# DSD of more channels than any tool writes: DSF names no limit and DSDIFF
# allows 65535, the WavPack library takes up to 4096. Every count the library
# takes restores, with one thread and with several; a count above it is
# refused as a file the plug-in cannot pack. 3000 frames: DSF fills one block
# per channel (padded), DSDIFF holds exactly 3000 frames.
for ch in 257 4096 4097; do
    for kind in dsf dff; do
        run "${FIXTOOL[@]}" dsdfile "$kind" "dsd_${ch}ch.$kind" "$ch" 3000
    done
done
expect_file dsd_257ch.dsf "DSF audio bitstream data, 1 bit"
expect_file dsd_4096ch.dff "DSDIFF audio bitstream data, 1 bit, 4096 channels"
for mt in "${THREAD_COUNTS[@]}"; do
    for kind in dsf dff; do
        for ch in 257 4096; do
            check "$kind of $ch channels restores with -mmt=$mt" roundtrip "${CHAIN[@]}" "-mmt=$mt" -- "dsd_${ch}ch.$kind"
        done
        check "$kind of 4097 channels is refused with -mmt=$mt" pack_must_fail --expect "$HR_INVALID_DATA" \
            "${CHAIN[@]}" "-mmt=$mt" -- "dsd_4097ch.$kind"
    done
done

finish
