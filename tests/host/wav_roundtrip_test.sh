#!/usr/bin/env bash
# RIFF/WAVE and RF64 files of many kinds through the real 7-Zip with WavPack2:
# solid and non-solid, every level, one and several threads, the size the
# wavpack tool reaches, a file no parser accepts, and raw mode.
# Hosts: linux windows
# Cost: 60
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh" || die "cannot load fixtures.sh"

need_tools sox soxi ffmpeg ffprobe sndfile-convert flac wavpack python3 file cmp od awk
require_plugin

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
make_wav_fixtures .
make_music .
ALL=("${WAV_FILES[@]}" "${MUSIC_FILES[@]}")
((${#ALL[@]} >= 20)) || die "only ${#ALL[@]} fixtures were made"

level_chain() { echo -mf=off "-m0=WavPack2:x$1" -m1=LZMA:d20 -mb0s1:1; }

solid_all() {
    roundtrip "${CHAIN[@]}" -- "${ALL[@]}" && archive_uses WavPack2
}
check "one solid archive of ${#ALL[@]} WAV files (suggested chain)" solid_all
check "non-solid archive (-ms=off)" roundtrip "${CHAIN[@]}" -ms=off -- "${ALL[@]}"
check "one thread (-mmt=1)" roundtrip "${CHAIN[@]}" -mmt=1 -- "${ALL[@]}"
check "many threads (-mmt=8)" roundtrip "${CHAIN[@]}" -mmt=8 -- "${ALL[@]}"

# Each kind on its own, so that a failure names the kind; a kind with samples
# also comes within 1% of the wavpack tool (plus 7-Zip's own headers), which
# shows that its samples reach WavPack in the right format.
one_kind() {
    roundtrip "${CHAIN[@]}" -- "$1" || return 1
    local e
    for e in "${WAV_EMPTY_FILES[@]}"; do
        [[ $1 == "$e" ]] && return 0
    done
    within_pct "$(size_of "$RT_ARCHIVE")" "$(wavpack_size 5 "$1")" 1 "$1 vs wavpack -hhx2" "$ARCHIVE_SLACK"
}
for f in "${WAV_FILES[@]}"; do
    check "$f alone" one_kind "$f"
done

# Every level: all kinds restore; the music files come within 1% of the
# wavpack tool at the matching mode, which shows that each file's samples went
# through WavPack with the right settings. (The kinds and the music go into
# archives of their own, so that the music is packed once per level; the
# solid block of all of them is the first check above.)
level_case() {
    local level=$1 bad=0
    # shellcheck disable=SC2046
    roundtrip $(level_chain "$level") -- "${WAV_FILES[@]}" || bad=1
    # shellcheck disable=SC2046
    roundtrip $(level_chain "$level") -- "${MUSIC_FILES[@]}" || return 1
    local got want
    got=$(size_of "$RT_ARCHIVE")
    want=$(wavpack_size "$level" "${MUSIC_FILES[@]}") || return 1
    within_pct "$got" "$want" 1 "level $level archive vs wavpack $(wavpack_flags "$level")" || bad=1
    return "$bad"
}
for level in 0 1 2 3 4 5 6 7 8 9; do
    check "level x$level: all files restore, music within 1% of wavpack $(wavpack_flags "$level")" \
        level_case "$level"
done

# The default level is 5 (wavpack -hhx2).
default_level() {
    roundtrip "${CHAIN[@]}" -- "${MUSIC_FILES[@]}" || return 1
    within_pct "$(size_of "$RT_ARCHIVE")" "$(wavpack_size 5 "${MUSIC_FILES[@]}")" 1 \
        "default level vs wavpack -hhx2"
}
check "no level given: level 5, within 1% of wavpack -hhx2" default_level

# A file no parser accepts makes the run fail and leaves nothing behind; an
# existing archive that such an update fails on stays as it was.
printf 'These are notes, not audio.\n%.0s' {1..50} >notes.txt
# ERROR_INVALID_DATA is what the host hears for a file no parser accepts.
NOT_AUDIO=$HR_INVALID_DATA
text_in_block() {
    # The same block without the text file packs.
    roundtrip "${CHAIN[@]}" -- music1.wav music3.wav || return 1
    pack_must_fail --expect "$NOT_AUDIO" "${CHAIN[@]}" -- music1.wav notes.txt music3.wav
}
check "a text file in the block: 7z a fails, no archive left" text_in_block
check "a text file alone: 7z a fails, no archive left" \
    pack_must_fail --expect "$NOT_AUDIO" "${CHAIN[@]}" -- notes.txt
failed_update() {
    roundtrip "${CHAIN[@]}" -- music1.wav || return 1
    local keep=$WORK/keep.7z
    cp -- "$RT_ARCHIVE" "$keep.orig" && cp -- "$RT_ARCHIVE" "$keep" || return 1
    if q7z a "${CHAIN[@]}" "$keep" -- notes.txt; then
        complain "adding a text file to a WavPack2 archive succeeded"
        return 1
    fi
    (($? < 128)) || return 1
    grep -Eq "$NOT_AUDIO" "$Q7Z_LOG" || {
        complain "the update failed for another reason:"
        show_log 8
        return 1
    }
    cmp -s -- "$keep" "$keep.orig" || {
        complain "the failed update changed the existing archive"
        return 1
    }
    q7z t "$keep" || {
        complain "the existing archive no longer tests OK"
        return 1
    }
}
check "a failed update keeps the existing archive intact" failed_update

# Raw mode: headerless samples, the format given as coder properties:
#   a = sample format (4: signed big-endian), fb = bits per sample,
#   pb = bytes per sample, mc = channels, lp = sample rate,
#   d = header bytes kept verbatim (b suffix: a byte count, not a power of 2),
#   c = bytes of samples per file (b suffix as for d).
RAW_PROPS=a4:fb24:pb3:mc1:lp48000:d44b
music_src "$WORK/rawsrc.wav" 3 48000 1 12
run sox -R "$WORK/rawsrc.wav" -t raw -r 48000 -c 1 -b 24 -e signed-integer -B "$WORK/pcm24be.raw"
printf '%-44s' 'QVRAW header, kept as it stands' >"$WORK/header44"
[[ $(size_of "$WORK/header44") == 44 ]] || die "raw header is not 44 bytes"
cat "$WORK/header44" "$WORK/pcm24be.raw" >raw_a.pcm
cat "$WORK/header44" "$WORK/pcm24be.raw" >raw_b.pcm
printf 'xy' >>raw_b.pcm # a partial last frame
check "raw mode 24-bit big-endian mono 48 kHz, 44-byte header" \
    roundtrip -mf=off "-m0=WavPack2:$RAW_PROPS" -m1=LZMA:d20 -mb0s1:1 -- raw_a.pcm raw_b.pcm
raw_size() {
    roundtrip -mf=off "-m0=WavPack2:$RAW_PROPS" -m1=LZMA:d20 -mb0s1:1 -- raw_a.pcm || return 1
    within_pct "$(size_of "$RT_ARCHIVE")" \
        "$(wavpack_size 5 --raw-pcm=48000,24s,1,be --raw-pcm-skip=44 -- raw_a.pcm)" 1 \
        "raw archive vs wavpack -hhx2 --raw-pcm=48000,24s,1,be"
}
check "raw mode compresses as wavpack does the same samples" raw_size
frames=$(($(size_of "$WORK/pcm24be.raw") / 3 / 2))
{
    cat "$WORK/header44"
    head -c $((frames * 3)) "$WORK/pcm24be.raw"
    printf 'TRAILER after the samples, kept verbatim.\n'
} >raw_trailer.pcm
check "raw mode with a sample byte count: the bytes after it stay verbatim" \
    roundtrip -mf=off "-m0=WavPack2:$RAW_PROPS:c$((frames * 3))b" -m1=LZMA:d20 -mb0s1:1 -- raw_trailer.pcm
check "raw mode: 24 bits in 4 bytes per sample is refused" \
    pack_must_fail --expect "$HR_INVALID_ARG" -mf=off -m0=WavPack2:a4:fb24:pb4:mc1 -m1=LZMA:d20 -mb0s1:1 -- raw_a.pcm
check "raw mode: float samples of 24 bits are refused" \
    pack_must_fail --expect "$HR_INVALID_ARG" -mf=off -m0=WavPack2:a3:fb24 -m1=LZMA:d20 -mb0s1:1 -- raw_a.pcm
check "raw mode: sample format 7 is refused" \
    pack_must_fail --expect "$HR_INVALID_ARG" -mf=off -m0=WavPack2:a7 -m1=LZMA:d20 -mb0s1:1 -- raw_a.pcm
check "container mode: a raw-mode property is refused" \
    pack_must_fail --expect "$HR_INVALID_ARG" -mf=off -m0=WavPack2:d44b -m1=LZMA:d20 -mb0s1:1 -- music1.wav

finish
