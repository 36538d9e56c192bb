#!/usr/bin/env bash
# tools/quenvar-7z packs a whole rip folder with the plain WavPack2 switches
# (it adds -mf=off and filter=copy), its d and u keep the WavPack2 blocks
# WavPack2, at their level, where 7-Zip itself repacks them with its default
# method, and its --help explains it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"
source "$HOST_TESTS_DIR/rip_folder.sh"

need_tools sox ffmpeg flac iconv cmp
require_plugin

LAUNCHER=("$QUENVAR_SOURCE_DIR/tools/quenvar-7z" --codecs "$QUENVAR_CODECS_DIR")
launch() { timeout -k 10 "$Q7Z_TIMEOUT" "${LAUNCHER[@]}" "$@" >"$Q7Z_LOG" 2>&1 </dev/null; }

make_rip_folder "$WORK/rip"
cd "$WORK/rip" || die "cannot enter the rip folder"

# methods ARCHIVE: the sorted set of Method lines of the archive's entries.
methods() {
    q7z l -slt "$1" || return 1
    sed -n '/^----------$/,$p' "$Q7Z_LOG" | grep '^Method = .' | sort -u
}

# restores ARCHIVE FILES...: every file comes back byte for byte.
restores() {
    local a=$1 d=$WORK/out.$RANDOM f
    shift
    launch x -o"$d" "$a" || {
        complain "quenvar-7z x failed"
        show_log
        return 1
    }
    for f in "$@"; do
        cmp -s -- "$f" "$d/$f" || {
            complain "$f did not come back byte for byte"
            return 1
        }
    done
    rm -rf -- "$d"
}

A=$WORK/rip.7z
pack_plain() {
    launch a -m0=WavPack2 -m1=LZMA:d20 -mb0s1:1 "$A" -- "${RIP_FILES[@]}" || {
        complain "quenvar-7z a failed"
        show_log
        return 1
    }
    restores "$A" "${RIP_FILES[@]}"
}
check "quenvar-7z a with the plain switches packs the whole rip folder" pack_plain

# dropped ARCHIVE FILE: FILE deleted from a copy of ARCHIVE with COMMAND...
only_wavpack2() {
    local got
    got=$(methods "$1") || return 1
    [[ $got == "Method = WavPack2 LZMA"* && $(wc -l <<<"$got") == 1 ]] || {
        complain "methods after the update: $got"
        return 1
    }
}

plain_d_repacks() {
    cp -- "$A" "$WORK/plain.7z" || return 1
    q7z d -mf=off "$WORK/plain.7z" notes.txt || {
        complain "7z d failed"
        return 1
    }
    methods "$WORK/plain.7z" | grep -q 'LZMA2' || {
        complain "7-Zip's own d kept the block's method: $(methods "$WORK/plain.7z")"
        return 1
    }
}
check "7-Zip's own d repacks the neighbours with its default method" plain_d_repacks

launcher_d() {
    cp -- "$A" "$WORK/d.7z" || return 1
    launch d "$WORK/d.7z" notes.txt || {
        complain "quenvar-7z d failed"
        show_log
        return 1
    }
    only_wavpack2 "$WORK/d.7z" || return 1
    local rest=() f
    for f in "${RIP_FILES[@]}"; do
        [[ $f == notes.txt ]] || rest+=("$f")
    done
    restores "$WORK/d.7z" "${rest[@]}"
}
check "quenvar-7z d keeps the remaining files in WavPack2" launcher_d

launcher_u() {
    cp -- "$A" "$WORK/u.7z" || return 1
    printf 'second pressing\n' >>notes.txt || return 1
    run sox -R "CD 1/01 Ouverture.wav" "CD 1/01 Ouverture.wav" reverse
    launch u "$WORK/u.7z" -- notes.txt "CD 1/01 Ouverture.wav" || {
        complain "quenvar-7z u failed"
        show_log
        return 1
    }
    only_wavpack2 "$WORK/u.7z" || return 1
    restores "$WORK/u.7z" "${RIP_FILES[@]}"
}
check "quenvar-7z u packs changed and neighbouring files with WavPack2" launcher_u

# d and u keep the level of the archive's WavPack2 blocks (7z l names the
# method without it; quenvar-archive-level reads it from the header).
keeps_level() {
    local cmd=$1 a=$WORK/level-$1.7z
    rm -f -- "$a"
    launch a -m0=WavPack2:x2 -m1=LZMA:d20 -mb0s1:1 "$a" -- "${RIP_FILES[@]}" || {
        complain "quenvar-7z a -m0=WavPack2:x2 failed"
        show_log
        return 1
    }
    if [[ $cmd == d ]]; then
        launch d "$a" "CD 1/album.cue"
    else
        printf 'REM third pressing\n' >>"CD 1/album.cue" && launch u "$a" -- "CD 1/album.cue"
    fi || {
        complain "quenvar-7z $cmd failed"
        show_log
        return 1
    }
    local levels
    levels=$("$QUENVAR_SOURCE_DIR/tools/quenvar-archive-level" "$a" | sort -u)
    [[ $levels == 2 ]] || {
        complain "after quenvar-7z $cmd the WavPack2 levels are: $levels"
        return 1
    }
    only_wavpack2 "$a"
}
for cmd in d u; do
    check "quenvar-7z $cmd keeps the archive's level (x2)" keeps_level "$cmd"
done

# quenvar-archive-level over the headers 7z writes: LZMA-coded (the
# default), uncompressed (-mhc=off), encrypted (-mhe=on: cannot be read), and
# an archive without WavPack2.
archive_level() {
    local want_rc=$1 want=$2 a=$WORK/al.7z got rc
    shift 2
    rm -f -- "$a"
    q7z a "$@" "$a" -- "CD 1/01 Ouverture.wav" notes.txt || {
        complain "7z a $* failed"
        show_log
        return 1
    }
    got=$("$QUENVAR_SOURCE_DIR/tools/quenvar-archive-level" "$a" 2>&1)
    rc=$?
    [[ $rc == "$want_rc" && $got == $want ]] || {
        complain "quenvar-archive-level gave exit code $rc and '$got', not $want_rc and '$want'"
        return 1
    }
}
while IFS='|' read -r rc want opts; do
    # shellcheck disable=SC2086  # opts is a word list on purpose
    check "quenvar-archive-level: $opts" archive_level "$rc" "$want" $opts
done <<'EOF_CASES'
0|7|-mf=off -m0=WavPack2:x7:filter=copy -m1=LZMA:d20 -mb0s1:1
0|0|-mf=off -mhc=off -m0=WavPack2:x0:filter=copy -m1=LZMA2:d20 -mb0s1:1
2|*encrypted*|-mf=off -m0=WavPack2:x3:filter=copy -m1=LZMA:d20 -mb0s1:1 -psecret -mhe=on
1||-m0=LZMA2
EOF_CASES

# --help explains the launcher itself, not 7-Zip.
launcher_help() {
    "${LAUNCHER[@]}" --help >"$WORK/help.txt" 2>&1 </dev/null || {
        complain "quenvar-7z --help failed"
        return 1
    }
    grep -q '^Usage: quenvar-7z ' "$WORK/help.txt" && grep -q 'filter=copy' "$WORK/help.txt" &&
        ! grep -q 'Igor Pavlov' "$WORK/help.txt" || {
        complain "quenvar-7z --help: $(head -n 3 "$WORK/help.txt")"
        return 1
    }
}
check "quenvar-7z --help explains the launcher" launcher_help

# Raw mode packs every file: no filter is added there.
raw_mode() {
    head -c 4000 "CD 1/01 Ouverture.wav" >raw.pcm || return 1
    launch a -m0=WavPack2:a1 -m1=LZMA:d20 -mb0s1:1 "$WORK/raw.7z" -- raw.pcm || {
        complain "quenvar-7z a in raw mode failed"
        show_log
        return 1
    }
    restores "$WORK/raw.7z" raw.pcm
}
check "quenvar-7z a in raw mode" raw_mode

# An explicit filter=audio stays: the run fails on the picture.
explicit_filter() {
    if launch a -m0=WavPack2:filter=audio -m1=LZMA:d20 -mb0s1:1 "$WORK/f.7z" -- cover.jpg; then
        complain "filter=audio was overridden"
        return 1
    fi
    grep -q 8007000D "$Q7Z_LOG" || {
        complain "the run failed, but not as expected"
        show_log
        return 1
    }
}
check "quenvar-7z keeps a filter= the user gave" explicit_filter

finish
