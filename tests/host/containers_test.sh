#!/usr/bin/env bash
# AIFF, AIFF-C, Wave64, CAF, DSF and DSDIFF files written by real tools go
# through the real 7-Zip with WavPack2, restore byte for byte, and compress as
# the wavpack tool compresses the same file.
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

finish
