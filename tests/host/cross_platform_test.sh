#!/usr/bin/env bash
# Archives cross between 7-Zip on Linux and 7-Zip for Windows: what one packs
# with WavPack2 the other restores byte for byte, and for the same files,
# level and thread count both write the same packed streams.
# Hosts: windows
#
# Runs with a Windows host (QUENVAR_HOST=win64, win32 or wow64); the Linux plug-in
# folder is QUENVAR_LINUX_CODECS_DIR (default: build/Codecs of this repository).
#
# The packed streams are compared as bytes: a 7z archive is its 32-byte start
# header, then the packed streams, then the header the start header points at
# (its offset, counted from byte 32, is the 8 bytes at byte 12). With -mhc=off
# that header is stored as it is, so bytes 32 up to it are exactly the packed
# streams. The header itself differs between the hosts (file attributes: the
# Linux host adds the Unix mode), the packed streams must not.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools sox cmp od
require_plugin

LINUX_CODECS=${QUENVAR_LINUX_CODECS_DIR:-$QUENVAR_SOURCE_DIR/build/Codecs}
[[ -f $LINUX_CODECS/Quenvar.so && -e $LINUX_CODECS/WavPack/libwavpack.so ]] ||
    die "no Linux plug-in in $LINUX_CODECS (set QUENVAR_LINUX_CODECS_DIR or build the project)"
make_host "$WORK/linux-host" "$LINUX_CODECS" linux
LINUX_7Z=$WORK/linux-host/7z
WINDOWS_7Z=$Q7Z_BIN

F=$WORK/files
mkdir -p "$F" && cd "$F" || die "cannot enter $F"
# Long enough for several streams of worker threads (131072 frames each).
run sox -R -n -r 44100 -c 2 -b 16 -e signed-integer cd.wav \
    synth 8 pluck 220 pluck 330 pluck 441 tremolo 3 40 fade 0 8 1
run sox -R -n -r 96000 -c 2 -b 24 -e signed-integer hires.wav synth 4 pluck 200 pluck 301 tremolo 5 30
run sox -R -n -r 48000 -c 1 -b 16 -e signed-integer mono.aiff synth 3 pluck 180
printf 'Liner notes.\n' >notes.txt || die "cannot write notes.txt"
FILES=(cd.wav hires.wav mono.aiff notes.txt)

# on_host PROGRAM ARGS...: q7z through that host's 7z.
on_host() {
    local Q7Z_BIN=$1
    shift
    q7z "$@"
}

# packed_region ARCHIVE: the offset of the header the start header points at,
# that is the length of the packed streams.
packed_length() {
    od -An -tu8 -j12 -N8 -- "$1" | tr -d ' '
}

# restores PROGRAM ARCHIVE: PROGRAM tests ARCHIVE and restores every file byte
# for byte.
restores() {
    local d
    d=$(mktemp -d "$WORK/x.XXXXXX")
    on_host "$1" t "$2" || {
        complain "7z t of $2 failed"
        show_log 8
        return 1
    }
    on_host "$1" x -o"$d" "$2" || {
        complain "7z x of $2 failed"
        show_log 8
        return 1
    }
    local bad=0
    same_files "$d" "" "${FILES[@]}" || bad=1
    rm -rf -- "$d"
    return "$bad"
}

# crossing LEVEL THREADS: both hosts pack the files; each restores the other's
# archive, and both archives hold the same packed streams.
crossing() {
    local opts=(-mhc=off -mf=off "-m0=WavPack2:x$1:filter=copy" -m1=LZMA:d20 -mb0s1:1 "-mmt=$2")
    local d
    d=$(mktemp -d "$WORK/c.XXXXXX")
    on_host "$LINUX_7Z" a "${opts[@]}" "$d/linux.7z" -- "${FILES[@]}" || {
        complain "the Linux host cannot pack"
        show_log 8
        return 1
    }
    on_host "$WINDOWS_7Z" a "${opts[@]}" "$d/windows.7z" -- "${FILES[@]}" || {
        complain "the Windows host cannot pack"
        show_log 8
        return 1
    }
    local bad=0
    restores "$WINDOWS_7Z" "$d/linux.7z" || {
        complain "the Windows host does not restore the Linux archive"
        bad=1
    }
    restores "$LINUX_7Z" "$d/windows.7z" || {
        complain "the Linux host does not restore the Windows archive"
        bad=1
    }
    local n_linux n_windows
    n_linux=$(packed_length "$d/linux.7z")
    n_windows=$(packed_length "$d/windows.7z")
    if [[ -z $n_linux || $n_linux != "$n_windows" ]]; then
        complain "packed streams of $n_linux bytes (Linux) and $n_windows bytes (Windows)"
        bad=1
    elif ! cmp -i 32 -n "$n_linux" -- "$d/linux.7z" "$d/windows.7z"; then
        complain "the packed streams differ"
        bad=1
    else
        say "     $n_linux bytes of packed streams alike"
    fi
    ((bad)) || rm -rf -- "$d"
    return "$bad"
}

for level in 1 5 9; do
    for threads in 1 2 4; do
        check "level $level, -mmt=$threads: crosses both ways, same packed streams" crossing "$level" "$threads"
    done
done

finish
