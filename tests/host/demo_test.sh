#!/usr/bin/env bash
# tools/demo FOLDER on a rip folder: every file and link is packed, restored
# and found identical.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"
source "$HOST_TESTS_DIR/rip_folder.sh"

need_tools sox ffmpeg flac iconv cmp
require_plugin
[[ -n ${QUENVAR_BINARY_DIR:-} ]] || die "QUENVAR_BINARY_DIR must name the build tree (run under ctest)"

make_rip_folder "$WORK/rip"
cd "$WORK" || die "cannot enter $WORK"

demo_rip() {
    # The demo runs make (an up-to-date build); under a preloaded sanitizer
    # runtime make's own string handling trips strict_string_checks.
    local asan=${ASAN_OPTIONS:-}
    asan=${asan//strict_string_checks=1/strict_string_checks=0}
    ASAN_OPTIONS=$asan QUENVAR_BUILD_DIR=$QUENVAR_BINARY_DIR timeout -k 10 "$Q7Z_TIMEOUT" \
        bash "$QUENVAR_SOURCE_DIR/tools/demo" --level 1 "$WORK/rip" >"$WORK/demo.log" 2>&1 </dev/null || {
        complain "tools/demo failed"
        tail -n 20 "$WORK/demo.log" >&2
        return 1
    }
    grep -qx "all ${#RIP_FILES[@]} files restored byte for byte" "$WORK/demo.log" || {
        complain "tools/demo did not restore all ${#RIP_FILES[@]} files:"
        grep -E 'identical|DIFFERENT|restored' "$WORK/demo.log" >&2
        return 1
    }
    local f
    for f in "${RIP_FILES[@]}"; do
        grep -qxF "identical: $f" "$WORK/demo.log" || grep -qxF "identical: $f (link)" "$WORK/demo.log" || {
            complain "tools/demo did not compare $f"
            return 1
        }
    done
}
check "tools/demo packs, restores and compares every file of a rip folder" demo_rip

finish
