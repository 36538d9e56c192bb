#!/usr/bin/env bash
# ZIP entries of method 97 (a WavPack file as the entry's data, the original's
# CRC and size) from WAV, AIFF, Wave64 and DSD sources, next to a Deflate
# entry: the real 7-Zip tests and extracts them through the plug-in; damaged
# entries are data errors, never a crash.
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh" || die "cannot load fixtures.sh"

need_tools sox ffmpeg wavpack wvunpack python3 cmp od awk

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
music_src "$WORK/st.wav" 2 44100 2 13
music_src "$WORK/six.wav" 0.5 48000 6 14
run sox -R "$WORK/st.wav" -b 16 -e signed-integer s16.wav
run sox -R "$WORK/st.wav" -b 24 -e signed-integer s24.wav
run sox -R "$WORK/st.wav" -b 32 -e floating-point f32.wav
run sox -R "$WORK/six.wav" -b 24 -e signed-integer six24.wav
run sox -R "$WORK/st.wav" -b 16 -e signed-integer be16.aiff
run sox -R "$WORK/st.wav" -b 24 -e signed-integer sox24.w64
make_dsd_wv "$WORK/dsd.wv" 2 0.3
run wvunpack -q -y --dsf "$WORK/dsd.wv" -o dsd.dsf
run wvunpack -q -y --dff "$WORK/dsd.wv" -o dsd.dff
printf 'An ordinary text entry, compressed with Deflate.\n%.0s' {1..40} >notes.txt
SOURCES=(s16.wav s24.wav f32.wav six24.wav be16.aiff sox24.w64 dsd.dsf dsd.dff)

# Every source through the wavpack tool, which keeps headers and trailers.
zip_args=()
mkdir -p "$WORK/wv"
for f in "${SOURCES[@]}"; do
    run wavpack -q -y "$f" -o "$WORK/wv/$f.wv"
    zip_args+=(--wv "$f" "$f" "$WORK/wv/$f.wv")
done
ZIP=$WORK/audio.zip
run python3 "$HOST_TESTS_DIR/zip97.py" "$ZIP" "${zip_args[@]:0:12}" --deflate notes.txt notes.txt \
    "${zip_args[@]:12}"

listing() {
    q7z l -slt "$ZIP" || {
        show_log
        return 1
    }
    local n
    n=$(grep -c '^Method = WavPack$' "$Q7Z_LOG")
    if ((n != ${#SOURCES[@]})); then
        complain "7z l shows $n WavPack entries, expected ${#SOURCES[@]}"
        show_log 60
        return 1
    fi
    grep -q '^Method = Deflate$' "$Q7Z_LOG" || {
        complain "no Deflate entry listed"
        return 1
    }
}
check "7z l lists ${#SOURCES[@]} method-97 entries as WavPack and one Deflate entry" listing

require_plugin

test_ok() {
    q7z t "$ZIP" || {
        complain "7z t failed"
        show_log
        return 1
    }
}
check "7z t: every entry OK" test_ok

# extract_compare ZIP OUT EXPECT-RC FILES...: 7z x ZIP into OUT ends with exit
# code EXPECT-RC ("ok" = 0, "error" = a clean non-zero code) and FILES come out
# byte for byte.
extract_compare() {
    local zip=$1 out=$2 expect=$3
    shift 3
    q7z x -o"$out" "$zip"
    local rc=$? bad=0
    if ((rc >= 128)); then
        return 1
    fi
    if [[ $expect == ok && $rc != 0 ]]; then
        complain "7z x exited with $rc"
        show_log
        bad=1
    fi
    if [[ $expect == error && $rc == 0 ]]; then
        complain "7z x reported no error for a damaged archive"
        show_log
        bad=1
    fi
    local f diff
    for f in "$@"; do
        if [[ ! -f $out/$f ]]; then
            complain "$f was not extracted"
            bad=1
        elif ! diff=$(cmp -- "$f" "$out/$f" 2>&1); then
            complain "$f extracted differently: $diff"
            bad=1
        fi
    done
    return "$bad"
}
check "7z x: every entry byte for byte" extract_compare "$ZIP" "$WORK/out" ok "${SOURCES[@]}" notes.txt

# payload_offset ZIP NAME: offset and size of the stored data of entry NAME.
payload_of() {
    python3 - "$1" "$2" <<'PY'
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
i = z.getinfo(sys.argv[2])
with open(sys.argv[1], "rb") as f:
    f.seek(i.header_offset)
    h = f.read(30)
n, e = struct.unpack_from("<HH", h, 26)
print(i.header_offset + 30 + n + e, i.compress_size)
PY
}

# damage ZIP OUT NAME HOW: a copy of ZIP with entry NAME's data damaged:
#   middle  - 64 bytes in the middle of the WavPack data flipped
#   header  - the first WavPack block header overwritten
damage() {
    local zip=$1 out=$2 name=$3 how=$4
    local off size
    read -r off size < <(payload_of "$zip" "$name") || return 1
    cp -- "$zip" "$out" || return 1
    python3 - "$out" "$off" "$size" "$how" <<'PY' || return 1
import sys
path, off, size, how = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(path, "r+b") as f:
    if how == "middle":
        pos = off + size // 2
        f.seek(pos)
        b = bytearray(f.read(64))
        f.seek(pos)
        f.write(bytes(x ^ 0x5A for x in b))
    elif how == "header":
        f.seek(off)
        f.write(b"\xff" * 32)
    else:
        sys.exit("unknown damage " + how)
PY
}

# damaged_entry NAME HOW: 7z t and 7z x report the damaged entry as an error,
# cleanly, and the other entries still extract byte for byte.
damaged_entry() {
    local name=$1 how=$2 bad=0
    local zip=$WORK/damaged-$how-$name.zip
    damage "$ZIP" "$zip" "$name" "$how" || return 1
    q7z t "$zip"
    local rc=$?
    if ((rc == 0)); then
        complain "7z t passed a damaged $name"
        bad=1
    elif ((rc >= 128)); then
        bad=1
    elif ! grep -qiE "data error|crc failed|error" "$Q7Z_LOG"; then
        complain "7z t failed ($rc) without an error message"
        show_log
        bad=1
    else
        say "     7z t exit $rc: $(grep -m1 -iE 'data error|crc failed|error' "$Q7Z_LOG")"
    fi
    local others=() f
    for f in "${SOURCES[@]}" notes.txt; do
        [[ $f == "$name" ]] || others+=("$f")
    done
    extract_compare "$zip" "$WORK/out-$how-$name" error "${others[@]}" || bad=1
    return "$bad"
}
check "damaged WavPack data in s16.wav: data error, others intact" damaged_entry s16.wav middle
check "damaged WavPack data in dsd.dsf: data error, others intact" damaged_entry dsd.dsf middle
check "destroyed WavPack block header in be16.aiff: error, others intact" damaged_entry be16.aiff header

# An entry cut short: its data are half the WavPack file, sizes as declared.
truncated() {
    head -c $(($(size_of "$WORK/wv/s24.wav.wv") / 2)) "$WORK/wv/s24.wav.wv" >"$WORK/half.wv"
    local zip=$WORK/truncated.zip
    run python3 "$HOST_TESTS_DIR/zip97.py" "$zip" --wv s24.wav s24.wav "$WORK/half.wv" \
        --deflate notes.txt notes.txt
    q7z t "$zip"
    local rc=$?
    if ((rc == 0)); then
        complain "7z t passed an entry cut short"
        return 1
    fi
    ((rc < 128)) || return 1
    extract_compare "$zip" "$WORK/out-truncated" error notes.txt
}
check "an entry cut short: error, no crash, the Deflate entry intact" truncated

finish
