#!/usr/bin/env bash
# What the user sees when WavPack2 refuses: besides the host's result code
# (E_INVALIDARG for properties, Error #8007000D for a file), one line of the
# plug-in names the property and its accepted values, or the file by its
# number in the block and its first bytes, with the way out (filter=copy).
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"

need_tools sox grep
require_plugin

cd "$WORK" || die "cannot enter $WORK"
run sox -R -n -r 44100 -c 2 -b 16 -e signed-integer a.wav synth 1 pluck 220
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' >cover.png || die "cannot write cover.png"
# A-law samples: the RIFF parser takes the file up, WavPack2 packs only PCM and float.
run sox -R -n -r 8000 -c 1 -e a-law alaw.wav synth 1 sine 440
M1=(-mf=off -m1=LZMA:d20 -mb0s1:1)

# says TEXT: the last 7z run printed exactly one line of the plug-in, TEXT.
says() {
    local lines
    lines=$(grep '^Quenvar: ' "$Q7Z_LOG")
    [[ $lines == "Quenvar: $1" ]] || {
        complain "expected the line: Quenvar: $1"
        complain "got: ${lines:-(none)}"
        show_log 10
        return 1
    }
}
# refused PROPERTIES TEXT: -m0=WavPack2:PROPERTIES fails with E_INVALIDARG and TEXT.
refused() {
    pack_must_fail --expect "$HR_INVALID_ARG" "${M1[@]}" "-m0=WavPack2:$1" -- a.wav || return 1
    says "$2"
}

FILTER="filter must be copy or audio (filter=copy keeps files that are not audio verbatim)"
NO_SUCH="is not a WavPack2 property (WavPack2 takes x, filter, mem and mt, and in raw mode a, fb, pb, mc, lp, o, d and c)"
RAW_ONLY="is a raw-mode property: give the sample format a1 to a6 with it (without a, the format comes from each audio file)"
while IFS='|' read -r props text; do
    check "-m0=WavPack2:$props names the fault" refused "$props" "$text"
done <<EOF_CASES
filter=foo|filter=foo: $FILTER
filter|filter without a value: $FILTER
a1:filter=copy|filter=copy: raw mode (a1 to a6) packs every file as samples; leave filter out or give filter=audio
lc1|lc $NO_SUCH
a1:mf=bt4|mf $NO_SUCH
a7|a=7: a must be 0 (audio files) or 1 to 6 (raw samples: 1 signed, 2 unsigned, 3 float little-endian; 4 signed, 5 unsigned, 6 float big-endian)
d44b|d $RAW_ONLY
mc2|mc $RAW_ONLY
a1:fb33|fb=33: fb must be 1 to 32
a3:fb24|fb=24: fb must be 32 with a3 and a6 (float samples)
a1:fb16:pb3|pb=3: pb must be (fb + 7) / 8, 2 for fb16
a1:mc257|mc=257: mc must be 1 to 256
a1:lp0|lp=0: lp (the sample rate) must be at least 1
a1:x10|x=10: x must be 0 to 9
a1:mem8b|mem=8b: mem must be 16b to 131072b (sample frames per block) in raw mode
mem8b|mem=8b: mem must be 0b (the library's own) or 16b to 131072b (sample frames per block)
mem262144b|mem=262144b: mem must be 0b (the library's own) or 16b to 131072b (sample frames per block)
EOF_CASES

# refused_file TEXT FILES...: packing FILES fails with ERROR_INVALID_DATA and TEXT.
refused_file() {
    local text=$1
    shift
    pack_must_fail --expect "$HR_INVALID_DATA" "${M1[@]}" -m0=WavPack2 -- "$@" || return 1
    says "$text"
}
WAY_OUT="; to keep such files verbatim, add filter=copy: -m0=WavPack2:filter=copy"
check "a picture is named by its number and first bytes" refused_file \
    "file 2 of the solid block (starting 89 50 4e 47 0d 0a 1a 0a 00 00 00 0d \".PNG........\" ...) is not an audio file that WavPack2 packs$WAY_OUT" \
    a.wav cover.png
# The first 12 bytes of alaw.wav as the line shows them.
alaw_hex=$(od -An -tx1 -N12 alaw.wav | sed 's/^ //')
alaw_text=$(head -c 12 alaw.wav | LC_ALL=C tr -c ' -~' '.')
check "an A-law WAV file is named as audio of a kind WavPack2 does not pack" refused_file \
    "file 2 of the solid block (starting $alaw_hex \"$alaw_text\" ...) is an audio file of a kind or layout that WavPack2 does not pack$WAY_OUT" \
    a.wav alaw.wav

finish
