#!/usr/bin/env bash
# The WavPack library the build makes from Debian's source package writes what
# the system's libwavpack1 writes: the same files packed by the same plug-in,
# once with the built library in its WavPack folder and once with a link to
# /usr/lib/x86_64-linux-gnu/libwavpack.so.1 there, give byte-identical
# archives (16- and 24-bit PCM, 5.1, float, DSD; levels 1, 5 and 9, with one
# and with 8 threads, with and without 7-Zip's Delta filter in front), and
# each archive restores every file with the other library.
# Cost: 20
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"

need_tools sox wavpack wvunpack cmp realpath
require_plugin

SYSTEM_LIBRARY=${QUENVAR_SYSTEM_LIBWAVPACK:-/usr/lib/x86_64-linux-gnu/libwavpack.so.1}
[[ -f $SYSTEM_LIBRARY ]] || die "no system library $SYSTEM_LIBRARY (install libwavpack1)"
own=$(realpath -- "$QUENVAR_CODECS_DIR/$WAVPACK_FILE")
[[ $own != "$(realpath -- "$SYSTEM_LIBRARY")" ]] ||
    die "$QUENVAR_CODECS_DIR/$WAVPACK_FILE is the system library itself (a build with QUENVAR_SYSTEM_WAVPACK=ON)"
cmp -s -- "$own" "$SYSTEM_LIBRARY" && die "$own and $SYSTEM_LIBRARY are the same file"
say "own library:    $own"
say "system library: $SYSTEM_LIBRARY"

# The second plug-in folder: the same plug-in file, the system library.
syscodecs=$WORK/system-codecs
mkdir -p "$syscodecs/WavPack" || die "cannot make $syscodecs"
cp -- "$QUENVAR_CODECS_DIR/$PLUGIN_FILE" "$syscodecs/" || die "cannot copy the plug-in"
ln -s -- "$SYSTEM_LIBRARY" "$syscodecs/WavPack/libwavpack.so" || die "cannot link the system library"
OWN_HOST=$HOST
SYS_HOST=$WORK/system-host
make_host "$SYS_HOST" "$syscodecs"

cd "$WORK" || die "cannot enter $WORK"
mkdir -p files src && cd files || die "cannot make files"
music_src ../src/st.wav 1 44100 2 1
music_src ../src/hi.wav 0.5 96000 2 2
music_src ../src/six.wav 0.5 48000 6 3
run sox -R ../src/st.wav -b 16 -e signed-integer pcm16.wav
run sox -R ../src/hi.wav -b 24 -e signed-integer pcm24_96k.wav
run sox -R ../src/six.wav -b 16 -e signed-integer surround51.wav
run sox -R ../src/st.wav -b 32 -e floating-point float32.wav
make_dsd_wv ../src/dsd.wv 2 0.5
run wvunpack -q -y --dsf ../src/dsd.wv -o dsd.dsf
expect_soxi pcm24_96k.wav b 24
expect_soxi surround51.wav c 6
expect_header dsd.dsf 0 44534420
FILES=(pcm16.wav pcm24_96k.wav surround51.wav float32.wav dsd.dsf)

# pack HOST ARCHIVE OPTIONS...: the files into a new ARCHIVE with HOST's 7z.
pack() {
    local host=$1 archive=$2
    shift 2
    rm -f -- "$archive"
    timeout -k 10 "$Q7Z_TIMEOUT" "$host/7z" a "$@" "$archive" -- "${FILES[@]}" >"$archive.log" 2>&1 </dev/null || {
        complain "7z a $* with $host failed (exit $?)"
        tail -n 8 "$archive.log" >&2
        return 1
    }
}

# restores HOST ARCHIVE: HOST's 7z extracts every file of ARCHIVE as it was.
restores() {
    local out=$2.out bad=0
    rm -rf -- "$out"
    timeout -k 10 "$Q7Z_TIMEOUT" "$1/7z" x -o"$out" "$2" >"$out.log" 2>&1 </dev/null || {
        complain "7z x of ${2##*/} with $1 failed (exit $?)"
        tail -n 8 "$out.log" >&2
        return 1
    }
    same_files "$out" " by $1 (${2##*/})" "${FILES[@]}" || bad=1
    rm -rf -- "$out"
    return "$bad"
}

# same_archives NAME OPTIONS...: both libraries pack to the same bytes, and
# each one's archive restores with the other.
same_archives() {
    local name=$1
    shift
    local a=$WORK/$name-own.7z b=$WORK/$name-system.7z
    # Both packs side by side: level 9 takes some seconds.
    pack "$OWN_HOST" "$a" "$@" &
    local own_pid=$!
    pack "$SYS_HOST" "$b" "$@" || { wait "$own_pid"; return 1; }
    wait "$own_pid" || return 1
    cmp -- "$a" "$b" >/dev/null || {
        complain "$name: the archives differ ($(size_of "$a") bytes with the own library, $(size_of "$b") with the system's)"
        return 1
    }
    restores "$SYS_HOST" "$a" || return 1
    restores "$OWN_HOST" "$b"
}

LZMA=(-m1=LZMA:d20 -mb0s1:1)
cases=(
    "x1 -mf=off -m0=WavPack2:x1 -mmt=1"
    "x5 -mf=off -m0=WavPack2:x5 -mmt=1"
    "x9 -mf=off -m0=WavPack2:x9 -mmt=1"
    "x5-mt8 -mf=off -m0=WavPack2:x5 -mmt=8"
    "x5-delta -m0=WavPack2:x5 -mmt=1"
)
for c in "${cases[@]}"; do
    read -r name opts <<<"$c"
    # shellcheck disable=SC2086  # opts is a word list
    check "$name: the same archive with both libraries, each restored by the other" \
        same_archives "$name" $opts "${LZMA[@]}"
done

finish
