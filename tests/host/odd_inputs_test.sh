#!/usr/bin/env bash
# Inputs that once cost more than themselves: a plain WAV file of 16 channels
# of 24 bits behind a Copy coder (no file sizes reach WavPack2; its header
# reads the same whether 7-Zip's Delta filter coded it or not) packs as small
# as with the sizes and restores; a WAV file of sample rate 0 is not packable
# (kept verbatim with filter=copy, refused without); a file no parser packs
# (IMA ADPCM, 32 MB) is refused at its header, in well under a second.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"

need_tools sox ffmpeg python3 cmp
require_plugin

cd "$WORK" || die "cannot enter $WORK"
music_src src.wav 3 48000 16 5
# -t wavpcm: WAVE_FORMAT_PCM (block align 48), the form 7-Zip's Delta filter takes.
run sox -R src.wav -b 24 -e signed-integer -t wavpcm wide16.wav
expect_header wide16.wav 20 01001000
music_src cd_src.wav 2 44100 2 3
run sox -R cd_src.wav -b 16 -e signed-integer cd.wav
printf 'liner notes\n' >notes.txt || die "cannot write"
rm -f src.wav cd_src.wav

# behind_copy_as_small FILES: packed behind Copy with -mf=off, the archive
# restores and is within 0.5% of the archive packed with the file sizes, and
# its WavPack2 properties are the level byte alone.
behind_copy_as_small() {
    roundtrip -mf=off -m0=WavPack2:x5:filter=copy -m1=LZMA -- "$@" || return 1
    local direct
    direct=$(size_of "$RT_ARCHIVE")
    roundtrip -mf=off -m0=Copy -m1=WavPack2:x5:filter=copy -m2=LZMA -- "$@" || return 1
    archive_uses "Copy WavPack2" || return 1
    say "  behind nothing $direct bytes, behind Copy $(size_of "$RT_ARCHIVE") bytes"
    within_pct "$(size_of "$RT_ARCHIVE")" "$direct" 0.5 "behind Copy against behind nothing" || return 1
    local props
    props=$(python3 "$HOST_TESTS_DIR/archive_props.py" "$RT_ARCHIVE" | grep -o '04f71201:[0-9a-f]*' | cut -d: -f2)
    [[ $props == 05 ]] || {
        complain "WavPack2 properties behind Copy: '$props', expected the level byte 05"
        return 1
    }
}
check "16 channels of 24 bits behind Copy pack as small as with sizes" behind_copy_as_small wide16.wav
check "16 channels of 24 bits, notes and a CD file behind Copy: each costs only itself" \
    behind_copy_as_small wide16.wav notes.txt cd.wav

# Sample rate 0 (and 2^31) in a WAV header.
python3 - cd.wav rate0.wav 0 rate2g.wav 2147483648 <<'PY' || die "cannot write the rate fixtures"
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
assert data[12:16] == b'fmt ' and data[20:22] == b'\x01\x00'
for out, rate in zip(sys.argv[2::2], sys.argv[3::2]):
    d = bytearray(data)
    struct.pack_into('<I', d, 24, int(rate))
    open(out, 'wb').write(d)
PY
check "rate 0 and 2^31 with filter=copy: kept verbatim, the CD file packed" \
    roundtrip "${CHAIN[@]}" -m0=WavPack2:filter=copy -- rate0.wav rate2g.wav cd.wav
check "rate 0 without filter=copy: refused as not packable" \
    pack_must_fail --expect "$HR_INVALID_DATA" "${CHAIN[@]}" -- cd.wav rate0.wav

# About 32 MB of IMA ADPCM: refused at its header.
run ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=760" -ac 2 \
    -c:a adpcm_ima_wav adpcm.wav
expect_header adpcm.wav 20 1100
adpcm_refused_at_once() {
    local size start end ms
    size=$(size_of adpcm.wav)
    ((size > 32000000)) || {
        complain "the ADPCM file holds only $size bytes"
        return 1
    }
    start=$(date +%s%N)
    pack_must_fail --expect "$HR_INVALID_DATA" "${CHAIN[@]}" -- adpcm.wav || return 1
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    say "  $size bytes of ADPCM refused in $ms ms"
    ((ms < 1000)) || {
        complain "the refusal took $ms ms"
        return 1
    }
}
check "32 MB of IMA ADPCM refused at its header" adpcm_refused_at_once

finish
