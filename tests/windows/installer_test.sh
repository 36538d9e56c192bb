#!/usr/bin/env bash
# The installers of tools/build-windows under wine, in a fresh 64-bit prefix
# with 7-Zip 26.03 for Windows put where its own installer puts it (files in
# Program Files, the folder in HKLM\SOFTWARE\7-Zip of the registry view of its
# bitness):
#  - without any 7-Zip the installer refuses (exit code 2);
#  - with only the 64-bit 7-Zip: the x86 installer refuses (exit code 2) and
#    changes nothing; the x64 one installs silently (/S), 7z.exe i lists
#    WavPack2 and WavPack, a WAV file round-trips through WavPack2, and the
#    silent uninstall leaves the 7-Zip folder and the registry as they were;
#  - a registry entry of the 64-bit view naming a folder of 32-bit 7-Zip: the
#    x64 installer refuses it;
#  - with only the 32-bit 7-Zip (Program Files (x86), 32-bit view): the x64
#    installer refuses, the x86 one installs, works and uninstalls as above.
#
#   tests/windows/installer_test.sh X64DIST X86DIST
#
# XDIST: the output folder of tools/build-windows x64|x86 (holding
# Quenvar-VERSION-ARCH-setup.exe). 7-Zip comes from the cache of
# tools/windows-host ($QUENVAR_WINDOWS_CACHE); wine must be set up there.
# Exit code 0 when every check passed, 1 otherwise.
set -u -o pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
(($# == 2)) || { echo "usage: ${0##*/} X64DIST X86DIST" >&2; exit 2; }
x64_setup=$(ls "$1"/Quenvar-*-x64-setup.exe 2>/dev/null | head -n1)
x86_setup=$(ls "$2"/Quenvar-*-x86-setup.exe 2>/dev/null | head -n1)
cache=${QUENVAR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenvar-windows}
sevenzip=$cache/7zip-26.03
wine_run=$src/tools/wine-run

failures=0
checks=0
fail() { echo "FAIL: ${0##*/}: $*" >&2; exit 1; }
check() {
    local desc=$1
    shift
    checks=$((checks + 1))
    if "$@"; then
        echo "ok   - $desc"
    else
        echo "FAIL - $desc"
        failures=$((failures + 1))
    fi
}

[[ -f $x64_setup && -f $x86_setup ]] || fail "no installers in $1 and $2 (tools/build-windows makes them)"
[[ -f $sevenzip/x64/7z.exe && -f $sevenzip/ia32/7z.exe ]] || fail "no 7-Zip for Windows in $sevenzip (tools/windows-host setup)"
command -v sox >/dev/null || fail "sox is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenvar-installer.XXXXXX") || fail "cannot make a work folder"
keep=0
trap '((keep)) && echo "work files kept in $work" >&2 || rm -rf -- "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No Mono or Gecko; no debugger for a crash (wine only reports it).
WINEARCH=win64 "$wine_run" wine wineboot --init >"$work/wineboot.log" 2>&1 ||
    fail "cannot make a wine prefix: $(tail -n 3 "$work/wineboot.log")"
drive=$WINEPREFIX/drive_c
pf64="$drive/Program Files/7-Zip"
pf32="$drive/Program Files (x86)/7-Zip"
key='HKLM\SOFTWARE\7-Zip'

wreg() { "$wine_run" /usr/lib/wine/wine64 reg "$@" >>"$work/reg.log" 2>&1; }
# run32 PROGRAM ARGS...: a 32-bit program (the installers are), waiting for it
# and for what it started (the uninstaller runs from a copy of itself).
run32() {
    "$wine_run" /usr/lib/wine/wine "$@" >>"$work/run.log" 2>&1
    local rc=$?
    wineserver -w
    return "$rc"
}
to_windows() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# sevenzip_run LOADER FOLDER ARGS...: that folder's 7z.exe; CRs dropped.
sevenzip_run() {
    local loader=$1 folder=$2
    shift 2
    "$wine_run" "$loader" "$folder/7z.exe" "$@" 2>&1 | tr -d '\r'
}

# A 7-Zip as its installer leaves it: the files and the registry values.
place_7zip() { # ARCH FOLDER
    mkdir -p "$2" && cp "$sevenzip/$1/7z.exe" "$sevenzip/$1/7z.dll" "$2/"
}
snapshot() { # what the installers may touch: both 7-Zip folders, the uninstall keys
    (cd "$drive" && find "Program Files/7-Zip" "Program Files (x86)/7-Zip" 2>/dev/null | sort)
    local view
    for view in 64 32; do
        "$wine_run" /usr/lib/wine/wine64 reg query \
            'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /reg:$view 2>/dev/null |
            tr -d '\r' | grep -i quenvar
    done
}
same_as() { diff "$1" <(snapshot) >"$work/diff.log" || { cat "$work/diff.log"; return 1; }; }

exit_code_is() { # EXPECTED COMMAND...
    local want=$1 rc
    shift
    "$@"
    rc=$?
    ((rc == want)) || { echo "exit code $rc, expected $want"; return 1; }
}

lists_both_methods() { # LOADER FOLDER
    sevenzip_run "$1" "$2" i >"$work/i.txt"
    grep -qE '^ 1 : 1\.[0-9]+ : .*\\Codecs\\Quenvar(\.32)?\.dll$' "$work/i.txt" &&
        grep -qE ' 4F71201 WavPack2$' "$work/i.txt" && grep -qE ' 40161 WavPack$' "$work/i.txt" ||
        { sed -n '/^Libs:/,/^$/p;/WavPack/p' "$work/i.txt"; return 1; }
}

round_trip() { # LOADER FOLDER
    local dir=$work/rt-${2##*/drive_c/}
    dir=${dir// /_}
    rm -rf "$dir" && mkdir -p "$dir/out" || return 1
    sox -R -n -r 44100 -c 2 -b 16 -e signed-integer "$dir/cd.wav" synth 2 pluck 220 pluck 330 || return 1
    sevenzip_run "$1" "$2" a -mf=off -m0=WavPack2 -m1=LZMA:d20 -mb0s1:1 "$(to_windows "$dir/a.7z")" \
        "$(to_windows "$dir/cd.wav")" >"$dir/a.log" || { cat "$dir/a.log"; return 1; }
    sevenzip_run "$1" "$2" l -slt "$(to_windows "$dir/a.7z")" | grep -q '^Method = WavPack2' ||
        { echo "the archive's method is not WavPack2"; return 1; }
    sevenzip_run "$1" "$2" x -o"$(to_windows "$dir/out")" "$(to_windows "$dir/a.7z")" >"$dir/x.log" ||
        { cat "$dir/x.log"; return 1; }
    cmp "$dir/cd.wav" "$dir/out/cd.wav"
}

installed() { # FOLDER PLUGIN ARCH
    [[ -f $1/Codecs/$2 && -f $1/Codecs/WavPack/wavpackdll.dll && -f $1/Codecs/Quenvar-License.txt &&
        -f $1/Codecs/Quenvar-Readme.txt && -f $1/Quenvar-Uninstall.exe ]] || { echo "files missing in $1"; return 1; }
    local view=64
    [[ $3 == x86 ]] && view=32
    "$wine_run" /usr/lib/wine/wine64 reg query \
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenvar-$3" /reg:$view 2>/dev/null |
        tr -d '\r' >"$work/uninstall-key.txt"
    grep -q 'QuietUninstallString.*Quenvar-Uninstall.exe" /S' "$work/uninstall-key.txt" ||
        { echo "no Add/Remove Programs entry Quenvar-$3 in the $view-bit view"; cat "$work/uninstall-key.txt"; return 1; }
}

# --- no 7-Zip ---------------------------------------------------------------------
t=$SECONDS
snapshot >"$work/before.txt"
check "x64 installer without a 7-Zip refuses (exit code 2)" exit_code_is 2 run32 "$x64_setup" /S
check "  and changes nothing" same_as "$work/before.txt"

# --- 64-bit 7-Zip --------------------------------------------------------------
place_7zip x64 "$pf64" || fail "cannot place 7-Zip x64"
wreg add "$key" /v Path /t REG_SZ /d 'C:\Program Files\7-Zip\' /reg:64 /f &&
    wreg add "$key" /v Path64 /t REG_SZ /d 'C:\Program Files\7-Zip\' /reg:64 /f || fail "cannot register 7-Zip x64"
snapshot >"$work/before64.txt"
check "x86 installer refuses the 64-bit 7-Zip (exit code 2)" exit_code_is 2 run32 "$x86_setup" /S
check "  and changes nothing" same_as "$work/before64.txt"
check "x64 installer installs silently" exit_code_is 0 run32 "$x64_setup" /S
check "  the files and the Add/Remove Programs entry" installed "$pf64" Quenvar.dll x64
check "  7z.exe i lists WavPack2 and WavPack" lists_both_methods /usr/lib/wine/wine64 "$pf64"
check "  a WAV file round-trips through WavPack2" round_trip /usr/lib/wine/wine64 "$pf64"
check "silent uninstall" exit_code_is 0 run32 "$pf64/Quenvar-Uninstall.exe" /S
check "  leaves nothing behind" same_as "$work/before64.txt"

# --- a 64-bit entry naming 32-bit 7-Zip ------------------------------------------
place_7zip ia32 "$pf32" || fail "cannot place 7-Zip x86"
wreg add "$key" /v Path64 /t REG_SZ /d 'C:\Program Files (x86)\7-Zip\' /reg:64 /f || fail "cannot change the registry"
snapshot >"$work/before-mixed.txt"
check "x64 installer refuses a 64-bit entry naming 32-bit 7-Zip" exit_code_is 2 run32 "$x64_setup" /S
check "  and changes nothing" same_as "$work/before-mixed.txt"

# --- 32-bit 7-Zip ----------------------------------------------------------------
wreg delete "$key" /reg:64 /f &&
    wreg add "$key" /v Path /t REG_SZ /d 'C:\Program Files (x86)\7-Zip\' /reg:32 /f || fail "cannot register 7-Zip x86"
snapshot >"$work/before32.txt"
check "x64 installer refuses the 32-bit 7-Zip (exit code 2)" exit_code_is 2 run32 "$x64_setup" /S
check "  and changes nothing" same_as "$work/before32.txt"
check "x86 installer installs silently" exit_code_is 0 run32 "$x86_setup" /S
check "  the files and the Add/Remove Programs entry" installed "$pf32" Quenvar.32.dll x86
check "  7z.exe i lists WavPack2 and WavPack" lists_both_methods /usr/lib/wine/wine "$pf32"
check "  a WAV file round-trips through WavPack2" round_trip /usr/lib/wine/wine "$pf32"
check "silent uninstall" exit_code_is 0 run32 "$pf32/Quenvar-Uninstall.exe" /S
check "  leaves nothing behind" same_as "$work/before32.txt"

echo "installer test: $((SECONDS - t)) s after the prefix"
if ((failures)); then
    keep=1
    echo "${0##*/}: $failures of $checks checks failed" >&2
    exit 1
fi
echo "${0##*/}: all $checks checks passed"
