#!/usr/bin/env bash
# WavPack2 at -mmt=32 and -mmt=64 within a 2 GB address space (ulimit -v
# 2000000): packing and extracting run, with the worker count cut to what fits
# (each thread reserves its stack and a malloc arena of its own, about 72 MiB);
# packing writes the archive of -mmt=8, extracting restores every file byte for
# byte, with the host's Delta filter in front and with -mf=off. The files are
# long enough for more segments than threads.
# Cost: 10
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools sox cmp
require_plugin

ADDRESS_LIMIT_KB=2000000
# Under AddressSanitizer (preloaded into the host) the process reserves
# terabytes of address space: the round trips are still checked.
LIMIT=(ulimit -v "$ADDRESS_LIMIT_KB")
if [[ ${LD_PRELOAD:-} == *asan* ]]; then
    LIMIT=(true)
    say "AddressSanitizer preloaded: no address limit"
fi

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
# At 8 kHz a segment is one block of 131072 frames (16.4 s): 8 files of 150 s
# make 80 segments, and as many WavPack records to unpack.
FILES=()
for i in 1 2 3 4 5 6; do
    run sox -R -n -r 8000 -c 1 -b 16 -e signed-integer "m$i.wav" \
        synth 150 pluck $((110 + 40 * i)) pinknoise vol 0.5
    FILES+=("m$i.wav")
done
run sox -R -n -r 8000 -c 2 -b 16 -e signed-integer s.wav synth 150 pluck 220 pluck 330 brownnoise vol 0.5
run sox -R -n -r 8000 -c 1 -b 24 -e signed-integer b.aiff synth 150 pluck 175 pinknoise vol 0.5
FILES+=(s.wav b.aiff)

# limited COMMAND...: COMMAND within the address limit.
limited() {
    (
        "${LIMIT[@]}" || exit 99
        "$@"
    )
}

# reference NAME FILTER...: FILES packed with -mmt=8 and the filter options
# without a limit, as $WORK/ref-NAME.7z.
reference() {
    local name=$1
    shift
    q7z a -m0=WavPack2 "$@" -mmt=8 "$WORK/ref-$name.7z" -- "${FILES[@]}" || {
        complain "7z a -mmt=8 $* failed without a limit"
        show_log 12
        return 1
    }
}

# limited_pack THREADS NAME FILTER...: packs FILES with -mmt=THREADS and the
# filter options within the limit; the archive must be $WORK/ref-NAME.7z (every
# thread count above one makes the same, so its coder properties are those q7z
# checked there: q7z's check cannot answer inside the limit's subshell).
limited_pack() {
    local threads=$1 name=$2 out=$WORK/pack-$1-$2.7z rc
    shift 2
    rm -f -- "$out"
    limited timeout -k 10 "$Q7Z_TIMEOUT" "$Q7Z_BIN" a -m0=WavPack2 "$@" "-mmt=$threads" "$out" -- "${FILES[@]}" \
        >"$Q7Z_LOG" 2>&1 </dev/null
    rc=$?
    if ((rc != 0)); then
        complain "7z a -mmt=$threads $* failed (exit $rc) within ${ADDRESS_LIMIT_KB} KB"
        show_log 12
        return 1
    fi
    cmp -s -- "$out" "$WORK/ref-$name.7z" || {
        complain "7z a -mmt=$threads $* within the limit wrote another archive than -mmt=8"
        return 1
    }
    rm -f -- "$out"
}

# limited_extract THREADS NAME: extracts $WORK/ref-NAME.7z with -mmt=THREADS
# within the limit and compares the files.
limited_extract() {
    local threads=$1 name=$2 out=$WORK/out-$1-$2 rc
    rm -rf -- "$out"
    limited q7z x "-mmt=$threads" -o"$out" "$WORK/ref-$name.7z"
    rc=$?
    if ((rc != 0)); then
        complain "7z x -mmt=$threads of the $name archive failed (exit $rc) within ${ADDRESS_LIMIT_KB} KB"
        show_log 12
        return 1
    fi
    local bad=0
    same_files "$out" " at -mmt=$threads ($name)" "${FILES[@]}" || bad=1
    rm -rf -- "$out"
    return "$bad"
}

for name in delta raw; do
    filter=()
    [[ $name == raw ]] && filter=(-mf=off)
    check "-mmt=8 packs without a limit ($name)" reference "$name" "${filter[@]}"
    for threads in 32 64; do
        check "-mmt=$threads packs within the limit, the archive of -mmt=8 ($name)" \
            limited_pack "$threads" "$name" "${filter[@]}"
        check "-mmt=$threads extracts within the limit ($name)" limited_extract "$threads" "$name"
    done
done

finish
