#!/usr/bin/env bash
# Memory of WavPack2 packing through the real host, at 1, 2 and 8 threads:
#  - small files whose headers declare far more samples than follow them (a
#    4 KB DSF of 4096 channels and 2^40 samples; 256-channel WAV, CAF and AIFF
#    headers with sizes near 2^32 or "to the end") pack under a 4 GB address
#    limit and restore byte for byte, or are refused with a data error;
#  - they and a real 1 MB 256-channel WAV pack, and extract with as many
#    threads, with a peak resident size under 100 MB: no declared size may
#    drive an allocation, and the segments of the worker threads stay small;
#  - a real 16 MB DSF of 4096 channels packs and extracts under the address
#    limit (the library's buffers for a block of every channel once took 3 GB
#    per context, per worker) and under 400 MB resident.
# Hosts: linux windows
# Cost: 30
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools sox python3 cmp
require_plugin

Q7Z_TIMEOUT=${QUENVAR_7Z_TIMEOUT:-120}
ADDRESS_LIMIT_KB=$((4 * 1024 * 1024))
PEAK_LIMIT_KB=$((100 * 1024))
# Under AddressSanitizer (preloaded into the host by tools/run-sanitized) the
# process reserves terabytes of address space and its resident size says
# nothing about the plug-in's; the round trips are still checked.
SANITIZED=0
if [[ ${LD_PRELOAD:-} == *asan* ]]; then
    SANITIZED=1
    say "AddressSanitizer preloaded: no address limit, peak sizes not checked"
fi

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
FIX=(python3 "$HOST_TESTS_DIR/fixtool.py" declared)
run "${FIX[@]}" dsf dsf4096.dsf 4096 1 4000
run "${FIX[@]}" dsf dsf256.dsf 256 1 4000
for f in wav caf aiff; do
    run "${FIX[@]}" "$f" "h256.$f" 256 32 4096
done
# More bytes than the first read of a segment, still far fewer than declared.
run "${FIX[@]}" wav h256-1m.wav 256 16 1048576
run sox -R -n -r 48000 -c 256 -b 16 -e signed-integer real256.wav synth 0.0427 sine 440 pinknoise vol 0.5
FILES=(dsf4096.dsf dsf256.dsf h256.wav h256.caf h256.aiff h256-1m.wav real256.wav)
run python3 "$HOST_TESTS_DIR/fixtool.py" dsdfile dsf real4096.dsf 4096 3000
BIG_FILES=(real4096.dsf)
BIG_PEAK_LIMIT_KB=$((400 * 1024))

# limited_7z ARGS...: 7z ARGS under the address limit; the peak resident size
# of the host (KB) goes to $PEAK. Returns 7z's exit code.
PEAK=
limited_7z() {
    local peak_file=$WORK/peak.txt limit=()
    ((SANITIZED)) || limit=(ulimit -v "$ADDRESS_LIMIT_KB")
    rm -f -- "$peak_file"
    (
        "${limit[@]:-true}" || exit 99
        exec python3 -c '
import resource, subprocess, sys
rc = subprocess.call(sys.argv[2:])
open(sys.argv[1], "w").write("%d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(rc if rc >= 0 else 128 - rc)' "$peak_file" \
            timeout -k 10 "$Q7Z_TIMEOUT" "$HOST/7z" "$@"
    ) >"$Q7Z_LOG" 2>&1 </dev/null
    local rc=$?
    PEAK=$(cat -- "$peak_file" 2>/dev/null)
    if ((rc == 0)) && [[ $1 == a ]] && ! check_written_props "$@"; then
        rc=255
    fi
    return "$rc"
}

# peak_ok WHAT LIMIT-KB: $PEAK was measured and is under the limit (not
# checked under AddressSanitizer).
peak_ok() {
    ((SANITIZED)) && return 0
    if ! [[ $PEAK =~ ^[0-9]+$ ]]; then
        complain "$1: no peak resident size measured"
        return 1
    elif ((PEAK >= $2)); then
        complain "$1 peaked at $PEAK KB, not under $2 KB"
        return 1
    fi
    say "     $1: peak $PEAK KB"
}

# small_pack THREADS FILE [PEAK-LIMIT-KB]: packs and extracts FILE with THREADS.
small_pack() {
    local threads=$1 file=$2 peak_limit=${3:-$PEAK_LIMIT_KB} d
    d=$(mktemp -d "$WORK/m.XXXXXX")
    limited_7z a "${CHAIN[@]}" "-mmt=$threads" "$d/a.7z" -- "$file"
    local rc=$?
    if ((rc != 0)); then
        # A parser may refuse what the decoder could not restore; running out
        # of memory is no refusal.
        if ((rc < 128 && rc != 99)) && ! grep -Eqi 'memory|E_OUTOFMEMORY|8007000E' "$Q7Z_LOG" &&
            grep -Eq "$HR_INVALID_DATA|Data Error|$HR_INVALID_ARG|Unsupported" "$Q7Z_LOG"; then
            say "     refused cleanly (exit $rc)"
            return 0
        fi
        complain "7z a -mmt=$threads $file failed (exit $rc) under a ${ADDRESS_LIMIT_KB} KB address limit"
        show_log 8
        return 1
    fi
    local bad=0
    peak_ok "7z a -mmt=$threads $file" "$peak_limit" || bad=1
    limited_7z x "-mmt=$threads" -o"$d/out" "$d/a.7z" || {
        complain "7z x -mmt=$threads failed on the archive of $file under a ${ADDRESS_LIMIT_KB} KB address limit"
        show_log 8
        return 1
    }
    peak_ok "7z x -mmt=$threads $file" "$peak_limit" || bad=1
    cmp -- "$file" "$d/out/$file" || {
        complain "$file restored differently"
        bad=1
    }
    rm -rf -- "$d"
    return "$bad"
}

for t in "${THREAD_COUNTS[@]}"; do
    for f in "${FILES[@]}"; do
        check "$f with -mmt=$t packs in bounded memory and restores" small_pack "$t" "$f"
    done
    for f in "${BIG_FILES[@]}"; do
        check "$f with -mmt=$t packs in bounded memory and restores" small_pack "$t" "$f" "$BIG_PEAK_LIMIT_KB"
    done
done

finish
