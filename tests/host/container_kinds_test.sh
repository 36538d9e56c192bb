#!/usr/bin/env bash
# One file of every container kind (RIFF/WAVE, RF64, Wave64, AIFF, AIFF-C, CAF,
# DSF, DSDIFF) in one solid block, packed with the plain command (7-Zip's own
# Delta filter in front of the PCM WAV file) and with -mf=off and 8 threads,
# restores byte for byte; a ZIP entry of method 97 restores too. The short
# pass over every kind that a small CI machine runs on each Windows host
# (tools/run-windows-tests); the other host tests go through each kind at
# length.
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh" || die "cannot load fixtures.sh"

need_tools sox ffmpeg wavpack wvunpack python3 cmp
require_plugin

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
music_src "$WORK/st.wav" 1.5 44100 2 5
run sox -R "$WORK/st.wav" -b 16 -e signed-integer pcm16.wav
run ffmpeg -nostdin -v error -y -i "$WORK/st.wav" -c:a pcm_s24le -rf64 always rf64.wav
run sox -R "$WORK/st.wav" -b 24 -e signed-integer w64.w64
run sox -R "$WORK/st.wav" -b 16 -e signed-integer aiff.aiff
run sox -R "$WORK/st.wav" -b 24 -e signed-integer -t aifc aifc.aifc
run ffmpeg -nostdin -v error -y -i "$WORK/st.wav" -c:a pcm_s16be caf.caf
make_dsd_wv "$WORK/dsd.wv" 2 0.3
run wvunpack -q -y --dsf "$WORK/dsd.wv" -o dsd.dsf
run wvunpack -q -y --dff "$WORK/dsd.wv" -o dsd.dff
expect_header rf64.wav 0 52463634
expect_header caf.caf 0 63616666
KINDS=(pcm16.wav rf64.wav w64.w64 aiff.aiff aifc.aifc caf.caf dsd.dsf dsd.dff)

check "every kind, the plain command (7-Zip's Delta filter in front)" \
    roundtrip -m0=WavPack2 -m1=LZMA:d20 -mb0s1:1 -- "${KINDS[@]}"
check "every kind, -mf=off with 8 threads" roundtrip "${CHAIN[@]}" -mmt=8 -- "${KINDS[@]}"

zip_entry() {
    run wavpack -q -y pcm16.wav -o "$WORK/pcm16.wv"
    run python3 "$HOST_TESTS_DIR/zip97.py" "$WORK/wv.zip" --wv pcm16.wav pcm16.wav "$WORK/pcm16.wv"
    rm -rf "$WORK/zip-out"
    q7z x -y "-o$WORK/zip-out" "$WORK/wv.zip" || { show_log; return 1; }
    cmp -s pcm16.wav "$WORK/zip-out/pcm16.wav" || { complain "the ZIP entry restores other bytes"; return 1; }
}
check "a ZIP entry of method 97 restores" zip_entry

finish
