#!/usr/bin/env bash
# The real 7-Zip loads the plug-in and lists its two methods; without the
# WavPack library link beside it the plug-in loads but offers nothing.
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools grep sed cp
[[ -f $QUENVAR_CODECS_DIR/$PLUGIN_FILE ]] ||
    die "plug-in $QUENVAR_CODECS_DIR/$PLUGIN_FILE not built (set QUENVAR_CODECS_DIR or build the project)"

# host_info HOSTDIR OUT: 7z i of that host into OUT; fails on a bad exit code.
host_info() {
    "$1/7z" i >"$2" 2>&1 </dev/null
    local rc=$?
    if ((rc != 0)); then
        complain "7z i exited with $rc"
        tail -n 20 "$2" >&2
        return 1
    fi
}

# lib_index OUT: the host's index of the plug-in in the Libs list of OUT (the
# Windows host lists Z:\...\Quenvar.dll).
lib_index() {
    sed -n '/^Libs:/,/^$/p' "$1" | sed -n "s|^ *\([0-9][0-9]*\) : .* : .*[/\\]${PLUGIN_FILE//./\\.}\$|\1|p"
}

no_load_error() {
    if grep -q "Codec Load Error" "$1"; then
        complain "host reports: $(grep "Codec Load Error" "$1")"
        return 1
    fi
}

with_library() {
    local out=$WORK/i-full.txt
    host_info "$HOST" "$out" || return 1
    no_load_error "$out" || return 1
    local n
    n=$(lib_index "$out")
    if [[ -z $n ]]; then
        complain "Libs does not list $PLUGIN_FILE:"
        sed -n '/^Libs:/,/^$/p' "$out" >&2
        return 1
    fi
    local ok=0
    # Columns: lib index, stream count (blank for 1), E for an encoder, D for a
    # decoder, filter flag (F, blank for no, * when the plug-in leaves the flag
    # unanswered, which the host takes as no), method ID, name.
    grep -Eq "^ *$n 3ED[ *] +4F71201 WavPack2$" "$out" || {
        complain "no line '$n 3ED 4F71201 WavPack2' among the codecs"
        ok=1
    }
    # one stream, no encoder, a decoder, not a filter
    grep -Eq "^ *$n   D[ *] +40161 WavPack$" "$out" || {
        complain "no line '$n   D 40161 WavPack' (decoder only) among the codecs"
        ok=1
    }
    local count
    count=$(grep -Ec "^ *$n .* (WavPack2|WavPack)$" "$out")
    if ((count != 2)); then
        complain "expected exactly 2 methods of $PLUGIN_FILE, found $count"
        ok=1
    fi
    grep -Eq "^ *0 +ED +30101 LZMA$" "$out" || {
        complain "the host's own LZMA is no longer listed"
        ok=1
    }
    if ((ok != 0)); then
        sed -n '/^Codecs:/,/^$/p' "$out" >&2
    fi
    return "$ok"
}

without_library() {
    local codecs=$WORK/codecs-nolib
    mkdir -p "$codecs" || return 1
    cp -- "$QUENVAR_CODECS_DIR/$PLUGIN_FILE" "$codecs/" || return 1
    local h=$WORK/host-nolib out=$WORK/i-nolib.txt
    make_host "$h" "$codecs"
    host_info "$h" "$out" || return 1
    no_load_error "$out" || return 1
    if grep -Eq " (4F71201|40161) " "$out"; then
        complain "methods listed although $WAVPACK_FILE is missing:"
        grep -E " (4F71201|40161) " "$out" >&2
        return 1
    fi
    grep -Eq "^ *0 +ED +30101 LZMA$" "$out" || {
        complain "the host's own methods are not listed"
        return 1
    }
    if [[ -n $(lib_index "$out") ]]; then
        say "     ($PLUGIN_FILE loaded, no methods)"
    else
        say "     (host dropped $PLUGIN_FILE from Libs: it offers nothing)"
    fi
}

# A dangling WavPack link counts as a missing library.
dangling_library() {
    local codecs=$WORK/codecs-dangling
    mkdir -p "$codecs/WavPack" || return 1
    cp -- "$QUENVAR_CODECS_DIR/$PLUGIN_FILE" "$codecs/" || return 1
    ln -s "$WORK/no-such-library" "$codecs/$WAVPACK_FILE" || return 1
    local h=$WORK/host-dangling out=$WORK/i-dangling.txt
    make_host "$h" "$codecs"
    host_info "$h" "$out" || return 1
    no_load_error "$out" || return 1
    if grep -Eq " (4F71201|40161) " "$out"; then
        complain "methods listed although $WAVPACK_FILE points nowhere"
        return 1
    fi
}

check "7z i lists WavPack2 (3 streams, encoder and decoder) and WavPack (decoder only)" with_library
check "without $WAVPACK_FILE: no method, no load error" without_library
check "with a dangling $WAVPACK_FILE link: no method, no load error" dangling_library
finish
