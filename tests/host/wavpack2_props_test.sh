#!/bin/bash
# WavPack2 coder properties in the host's method syntax, as docs/raw-mode.md
# lists them: the spellings that reach the encoder as byte counts, the ones the
# host or the encoder refuse, levels above 9, and the block length left to the
# WavPack library.
# Hosts: linux windows
# Cost: 20
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$HOST_TESTS_DIR/fixtures.sh"

need_tools sox wavpack cmp od
require_plugin

cd "$WORK" || die "cannot enter $WORK"
mkdir -p files && cd files || die "cannot make files"

# Headerless 16-bit stereo little-endian PCM behind a 44-byte header, twice
# (a solid block of two files), with a trailing odd byte on the second.
run sox -R -n -r 44100 -c 2 -b 16 -e signed-integer -t raw body.raw synth 2 pluck 220 pluck 330
head -c 44 /dev/urandom >h1 && head -c 44 /dev/urandom >h2 || die "cannot make headers"
cat h1 body.raw >one.pcm && { cat h2 body.raw; printf 'x'; } >two.pcm || die "cannot make raw files"
rm -f h1 h2 body.raw
RAW=(-mf=off -m1=LZMA:d20 -mb0s1:1)

for spelling in "a1:d44b" "a1:d=44b" "a1:d44b:c=1000b" "a1:d44b:c=2k" "a1:d44b:mem=4096b" "a1:d44b:o3:lp44100:fb16:pb2:mc2"; do
    check "raw mode $spelling restores" roundtrip "${RAW[@]}" "-m0=WavPack2:$spelling" -- one.pcm two.pcm
done

# The samples really went through WavPack: far below the raw size.
raw_packed() {
    roundtrip "${RAW[@]}" -m0=WavPack2:a1:d44b -- one.pcm || return 1
    local got full
    got=$(size_of "$RT_ARCHIVE")
    full=$(size_of one.pcm)
    ((got * 10 < full * 7)) || {
        complain "raw archive $got bytes for $full bytes of samples"
        return 1
    }
}
check "raw mode compresses the samples" raw_packed

for spelling in "a1:d44" "a1:mem20" "a1:eos" "a1:mf=bt4" "a1:lc1" "a1:pass2" "lc1"; do
    check "$spelling is refused" pack_must_fail --expect "$HR_INVALID_ARG" "${RAW[@]}" "-m0=WavPack2:$spelling" -- one.pcm
done

# A level above 9, in the method string or as the global -mx, packs as level 9
# and the archive stores 9 as its level byte (an archive that stored 16 and up
# never restored). The header is left uncompressed (-mhc=off), so that the
# WavPack2 coder record can be read: flags 0x34, ID 04 F7 12 01, 3 packed and
# 1 unpacked stream, 1 property byte, then the level.
run sox -R -n -r 44100 -c 2 -b 16 -e signed-integer level.wav synth 1 pluck 220 pluck 330
stored_level() {
    local hex
    hex=$(od -An -tx1 -v -- "$1" | tr -d ' \n' | grep -o '3404f71201030101[0-9a-f][0-9a-f]' | tail -n 1)
    [[ -n $hex ]] || return 1
    echo $((16#${hex: -2}))
}
declare -A LEVEL9
packs_as_nine() {
    local mt=$1
    shift
    roundtrip -mf=off -mhc=off "-mmt=$mt" "$@" -m1=LZMA:d20 -mb0s1:1 -- level.wav || return 1
    local level
    level=$(stored_level "$RT_ARCHIVE") || {
        complain "no WavPack2 coder record in the archive"
        return 1
    }
    ((level == 9)) || {
        complain "the archive stores level $level, not 9"
        return 1
    }
    if [[ $* == -m0=WavPack2:x9 ]]; then
        LEVEL9[$mt]=$WORK/level9-mt$mt.7z
        cp -- "$RT_ARCHIVE" "${LEVEL9[$mt]}"
    elif ! cmp -s -- "$RT_ARCHIVE" "${LEVEL9[$mt]:-/nonexistent}"; then
        complain "$* packed otherwise than x9"
        return 1
    fi
}
for mt in 1 2 8; do
    for level in "-m0=WavPack2:x9" "-m0=WavPack2:x16" "-m0=WavPack2:x99" "-m0=WavPack2:x255" "-m0=WavPack2 -mx=99"; do
        # shellcheck disable=SC2086  # level is a word list on purpose
        check "$level with -mmt=$mt restores, stores level 9" packs_as_nine "$mt" $level
    done
done
check "raw mode refuses level 10" pack_must_fail --expect "$HR_INVALID_ARG" "${RAW[@]}" "-m0=WavPack2:a1:x10" -- one.pcm

# mem=0b: the WavPack library chooses the block length, as the wavpack tool
# does, and the archive comes within 1% of the tool's own output.
make_music "$WORK/files/music"
cd music || die "no music folder"
library_blocks() {
    local level=$1 mode
    mode=$(wavpack_flags "$level")
    roundtrip -mf=off "-m0=WavPack2:x$level:mem=0b" -m1=LZMA:d20 -mb0s1:1 -- "${MUSIC_FILES[@]}" || return 1
    local want=0 f n=0
    mkdir -p "$WORK/wv$level"
    for f in "${MUSIC_FILES[@]}"; do
        n=$((n + 1))
        # shellcheck disable=SC2086  # mode is a word list on purpose
        wavpack -q -y $mode -r "$f" -o "$WORK/wv$level/$n.wv" >/dev/null 2>&1 || {
            complain "wavpack $mode failed on $f"
            return 1
        }
    done
    want=$(size_of "$WORK/wv$level"/*.wv)
    within_pct "$(size_of "$RT_ARCHIVE")" "$want" 1 "level $level, mem=0b, vs wavpack $mode"
}
for level in 1 4 9; do
    check "level $level with mem=0b: within 1% of the wavpack tool" library_blocks "$level"
done

finish
