# Shared helpers of the host-level tests. Source it from a *_test.sh script.
#
# The tests drive the real 7-Zip (/usr/lib/p7zip/7z) through a private host
# folder whose Codecs entry links to the plug-in folder under test:
#   QUENVAR_HOST        the host: linux (default), or win64 / win32, 7-Zip for
#                       Windows x64 / x86 under wine (tools/windows-host), or
#                       wow64, 7-Zip x86 in a 64-bit wine prefix, run through
#                       the same 7z name by tools/windows-7z
#   QUENVAR_CODECS_DIR  folder holding Quenvar.so and WavPack/libwavpack.so
#                       (default: build/Codecs of this repository); for a
#                       Windows host Quenvar.dll or Quenvar.32.dll and
#                       WavPack/wavpackdll.dll (no default)
#   QUENVAR_SOURCE_DIR  the repository (default: found from this file)
#   QUENVAR_HOST_7Z     the 7z program to run (default: that of the private host
#                       folder); /usr/bin/7z tests a system-wide install
#   QUENVAR_HOST_7Z_DIR the host program folder the private host folders link
#                       (default /usr/lib/p7zip; see tools/quenvar-host-folder)
#   QUENVAR_KEEP_TEST_FILES=1 keeps the scratch folder even when all checks pass.
#
# Everything a test makes goes into one scratch folder ($WORK). It is removed
# when the test passes and kept (its path is printed) when it fails.
#   QUENVAR_7Z_TIMEOUT  seconds one 7z run may take (default 600)
#
# A test that cannot run (tool or plug-in missing) fails; it never passes by
# doing nothing.

set -u -o pipefail

QUENVAR_SOURCE_DIR=${QUENVAR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)}
HOST_TESTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
TEST_NAME=$(basename "$0" .sh)

# The host, the file names of its plug-in folder and the patterns (grep -E) of
# its messages for the plug-in's result codes ERROR_INVALID_DATA (a file the
# plug-in cannot pack) and E_INVALIDARG (refused properties). A test that runs on the
# Windows hosts as well says so by a line "# Hosts: linux windows" in its
# header; the others are for the Linux host only.
QUENVAR_HOST=${QUENVAR_HOST:-linux}
case $QUENVAR_HOST in
    linux)
        HOST_OS=linux
        PLUGIN_FILE=Quenvar.so
        WAVPACK_FILE=WavPack/libwavpack.so
        QUENVAR_CODECS_DIR=${QUENVAR_CODECS_DIR:-$QUENVAR_SOURCE_DIR/build/Codecs}
        HR_INVALID_DATA='Error #8007000D'
        HR_INVALID_ARG='E_INVALIDARG'
        if grep -q '^# Hosts:' "$0" && ! grep -qE '^# Hosts:.* linux' "$0"; then
            echo "FAIL: $TEST_NAME: this test runs on the Windows hosts only (QUENVAR_HOST=win64, win32 or wow64)" >&2
            exit 1
        fi
        ;;
    win64 | win32 | wow64)
        HOST_OS=windows
        PLUGIN_FILE=Quenvar.dll
        [[ $QUENVAR_HOST != win64 ]] && PLUGIN_FILE=Quenvar.32.dll
        WAVPACK_FILE=WavPack/wavpackdll.dll
        # 7-Zip for Windows reports a result code by the system's text for it
        # (wine's wording first, then that of Windows).
        HR_INVALID_DATA='^(Invalid data|The data is invalid)\.$'
        HR_INVALID_ARG='^(Invalid parameter|The parameter is incorrect)\.$'
        if [[ -z ${QUENVAR_CODECS_DIR:-} ]]; then
            echo "FAIL: $TEST_NAME: QUENVAR_HOST=$QUENVAR_HOST needs QUENVAR_CODECS_DIR (the Windows build's Codecs folder)" >&2
            exit 1
        fi
        if ! grep -qE '^# Hosts:.* windows' "$0"; then
            echo "FAIL: $TEST_NAME: this test runs on the Linux host only" >&2
            exit 1
        fi
        ;;
    *)
        echo "FAIL: $TEST_NAME: unknown QUENVAR_HOST '$QUENVAR_HOST' (linux, win64, win32 or wow64)" >&2
        exit 1
        ;;
esac

# The thread counts (-mmt) the tests loop over: one thread, and more workers
# than the cores of a small machine. The full set (QUENVAR_FULL=1, as
# tools/run-tests --full sets it) adds 2, the smallest count that cuts files
# into several streams.
if [[ ${QUENVAR_FULL:-0} == 1 ]]; then
    THREAD_COUNTS=(1 2 8)
else
    THREAD_COUNTS=(1 8)
fi

# The suggested method chain: samples to WavPack, container bytes through LZMA.
# -mf=off: 7-Zip otherwise puts its own Delta filter in front of the first coder
# for every file it takes for a WAV file, so that WavPack2 would see
# delta-coded bytes instead of the file (and no per-file sizes).
CHAIN=(-mf=off -m0=WavPack2 -m1=LZMA:d20 -mb0s1:1)

FAILURES=0
CHECKS=0
PROPS_FAILURES=0
PROPS_CHECKED=0

say() { printf '%s\n' "$*"; }

# Stops the test at once: for conditions under which nothing else can be checked.
die() {
    printf 'FAIL: %s: %s\n' "$TEST_NAME" "$*" >&2
    if [[ -n ${WORK:-} && -d ${WORK:-} ]]; then
        printf 'scratch files kept in %s\n' "$WORK" >&2
        WORK_KEEP=1
    fi
    exit 1
}

# Reports one failed expectation; the test goes on and fails at finish.
complain() {
    printf 'FAIL: %s\n' "$*" >&2
}

# check DESCRIPTION COMMAND...: runs one case and counts its result.
check() {
    local desc=$1
    shift
    CHECKS=$((CHECKS + 1))
    if "$@"; then
        say "ok   - $desc"
    else
        say "FAIL - $desc"
        FAILURES=$((FAILURES + 1))
    fi
}

# Ends the test: non-zero when any check failed or none ran.
finish() {
    if ((CHECKS == 0)); then
        die "no check ran"
    fi
    if ((FAILURES > 0 || PROPS_FAILURES > 0)); then
        printf '%s: %d of %d checks failed, %d archives of other coder properties; scratch files kept in %s\n' \
            "$TEST_NAME" "$FAILURES" "$CHECKS" "$PROPS_FAILURES" "$WORK" >&2
        WORK_KEEP=1
        exit 1
    fi
    say "$TEST_NAME: all $CHECKS checks passed ($PROPS_CHECKED archives written, their coder properties checked)"
    exit 0
}

need_tools() {
    command -v timeout >/dev/null 2>&1 || die "required tool 'timeout' (coreutils) is missing"
    local t
    for t in "$@"; do
        command -v "$t" >/dev/null 2>&1 ||
            die "required tool '$t' is not installed (run .ci/run or install it with apt-get)"
    done
}

# run COMMAND...: runs a fixture-making command; on failure stops the test with
# the command and its output.
run() {
    local out
    if ! out=$("$@" 2>&1); then
        printf '%s\n' "$out" >&2
        die "command failed: $*"
    fi
}

# ---------------------------------------------------------------- scratch

# Under CTest (QUENVAR_BINARY_DIR set) the scratch folder goes into the test's
# working folder in the build tree, elsewhere into $TMPDIR.
if [[ -n ${QUENVAR_BINARY_DIR:-} ]]; then
    WORK_PARENT=$PWD
else
    WORK_PARENT=${TMPDIR:-/tmp}
fi
WORK=$(mktemp -d "$WORK_PARENT/quenvar-$TEST_NAME.XXXXXX") || {
    echo "FAIL: cannot create a scratch folder" >&2
    exit 1
}
WORK_KEEP=${QUENVAR_KEEP_TEST_FILES:-0}
_cleanup_work() {
    if [[ $WORK_KEEP != 1 ]]; then
        rm -rf -- "$WORK"
    fi
}
trap _cleanup_work EXIT

# ---------------------------------------------------------------- the host

HOST_FOLDER_TOOL=$HOST_TESTS_DIR/../../tools/quenvar-host-folder
WINDOWS_HOST_TOOL=$HOST_TESTS_DIR/../../tools/windows-host

# make_host DIR CODECS [HOST]: a private host folder DIR whose Codecs links to
# CODECS, for HOST (default $QUENVAR_HOST); DIR/7z runs it.
make_host() {
    local out host=${3:-$QUENVAR_HOST}
    if [[ $host == linux ]]; then
        out=$("$HOST_FOLDER_TOOL" "$2" "$1" 2>&1) || die "$out"
    else
        out=$("$WINDOWS_HOST_TOOL" folder "$host" "$2" "$1" 2>&1) || die "$out"
    fi
}

HOST=$WORK/host
make_host "$HOST" "$QUENVAR_CODECS_DIR"
# QUENVAR_HOST_7Z: the 7z program the tests run (default: the private host's);
# /usr/bin/7z tests a system-wide install.
Q7Z_BIN=${QUENVAR_HOST_7Z:-$HOST/7z}
Q7Z_LOG=$WORK/7z.log

# Longest time one 7z run may take before it counts as hung.
Q7Z_TIMEOUT=${QUENVAR_7Z_TIMEOUT:-600}

# A sanitizer that reports an error in the plug-in (tools/run-sanitized loads
# them into the host) ends 7z with this exit code, which 7z itself never uses;
# its report goes to the log. Either counts as a failure, never as a refusal.
QUENVAR_SANITIZER_EXITCODE=${QUENVAR_SANITIZER_EXITCODE:-86}
SANITIZER_REPORT='^==[0-9]+==ERROR: [A-Za-z]+Sanitizer|^SUMMARY: [A-Za-z]+Sanitizer|: runtime error: '

# q7z ARGS...: runs the host with ARGS; its output goes to $Q7Z_LOG. Returns 7z's
# exit code; a death by a signal, a hang or a sanitizer report is reported as
# such (the code is then 124, 255 or at least 128, which no check takes for a
# clean failure).
q7z() {
    timeout -k 10 "$Q7Z_TIMEOUT" "$Q7Z_BIN" "$@" >"$Q7Z_LOG" 2>&1 </dev/null
    local rc=$?
    if ((rc == QUENVAR_SANITIZER_EXITCODE)) || grep -Eq "$SANITIZER_REPORT" "$Q7Z_LOG"; then
        complain "7z $*: sanitizer report (exit code $rc)"
        grep -E -m 3 -A 8 "$SANITIZER_REPORT" "$Q7Z_LOG" >&2
        rc=255
    elif ((rc == 124)); then
        complain "7z $* hung: killed after $Q7Z_TIMEOUT s"
        rc=255
    elif ((rc >= 128)); then
        complain "7z $* died by signal $((rc - 128)) (exit code $rc)"
        tail -n 20 "$Q7Z_LOG" >&2
    elif ((rc == 0)) && [[ $1 == a || $1 == u || $1 == d ]] && ! check_written_props "$@"; then
        rc=255
    fi
    return "$rc"
}

# check_written_props COMMAND ARGS...: every WavPack2 coder of the archive that
# a successful 7z a, u or d wrote has coder properties of a form that
# docs/format.md lists as written today (tests/host/archive_props.py, one
# process per test that answers each archive). A failure counts against the
# test even where the caller ignores it.
PROPS_TOOL=(python3 "$HOST_TESTS_DIR/archive_props.py" --check)
check_written_props() {
    shift
    local arg archive=
    for arg in "$@"; do
        [[ $arg == -- ]] && break
        [[ $arg == -* ]] && continue
        archive=$arg
        break
    done
    [[ -n $archive ]] || return 0
    [[ -f $archive || ! -f $archive.7z ]] || archive=$archive.7z
    [[ -f $archive ]] || return 0
    [[ $archive == /* ]] || archive=$PWD/$archive
    if [[ -z ${PROPS_SERVER_PID:-} ]]; then
        coproc PROPS_SERVER { python3 -I -S "$HOST_TESTS_DIR/archive_props.py" --serve; }
        PROPS_IN=${PROPS_SERVER[1]} PROPS_OUT=${PROPS_SERVER[0]}
    fi
    local reply=
    printf '%s\n' "$archive" >&"$PROPS_IN" && read -r reply <&"$PROPS_OUT"
    PROPS_CHECKED=$((PROPS_CHECKED + 1))
    [[ $reply == ok ]] && return 0
    complain "7z $*: ${reply:-the coder property check gave no answer}"
    PROPS_FAILURES=$((PROPS_FAILURES + 1))
    return 1
}

show_log() {
    sed 's/^/    | /' "$Q7Z_LOG" | tail -n "${1:-25}" >&2
}

# require_plugin: the plug-in folder exists, the host loads it and lists
# WavPack2. Tests that need the codec call it first, so that a missing or
# broken build fails with a clear message instead of an obscure 7z error.
require_plugin() {
    [[ -f $QUENVAR_CODECS_DIR/$PLUGIN_FILE ]] ||
        die "plug-in $QUENVAR_CODECS_DIR/$PLUGIN_FILE not built (set QUENVAR_CODECS_DIR or build the project)"
    [[ -e $QUENVAR_CODECS_DIR/$WAVPACK_FILE ]] ||
        die "$QUENVAR_CODECS_DIR/$WAVPACK_FILE is missing: the plug-in registers no method without it"
    "$Q7Z_BIN" i >"$WORK/7z-i.txt" 2>&1 || die "'7z i' failed: $(tail -n 5 "$WORK/7z-i.txt")"
    if grep -q "Codec Load Error" "$WORK/7z-i.txt"; then
        die "the host cannot load the plug-in: $(grep "Codec Load Error" "$WORK/7z-i.txt")"
    fi
    grep -Eq '^ *[0-9]+ 3ED[ *] +4F71201 WavPack2$' "$WORK/7z-i.txt" ||
        die "'7z i' lists no WavPack2 encoder/decoder from $QUENVAR_CODECS_DIR"
}

# ---------------------------------------------------------------- sizes

size_of() {
    local total=0 f s
    for f in "$@"; do
        s=$(stat -c %s -- "$f") || die "cannot stat $f"
        total=$((total + s))
    done
    echo "$total"
}

# wavpack_flags LEVEL: the wavpack tool's options for the plug-in's level.
wavpack_flags() {
    case $1 in
        0) echo "-f" ;;
        1) echo "" ;;
        2) echo "-h" ;;
        3) echo "-hh" ;;
        4 | 5 | 6 | 7 | 8 | 9) echo "-hhx$(($1 - 3))" ;;
        *) die "wavpack_flags: no wavpack mode for level $1" ;;
    esac
}

# WavPack settings of the plug-in that are not part of a level: the block
# length the plug-in chooses for the level and the file (see
# plugin_block_frames), consecutive blocks merged. The tool is given the same,
# so that a size comparison tests how the samples reach WavPack and not the
# choice of block length (which alone moves the size of stereo files by some
# 2% and of float files by over 10%). At the levels without extra processing
# the plug-in also ends a stream's first block early
# (kelWavPackFirstBlockFrames), which the tool cannot be told: some 100 bytes
# per file. -r keeps the container's header out of the .wv: the plug-in
# compresses those bytes with LZMA, the tool would store them as they are (a
# 4 KB padding chunk alone would tip the comparison).
WAVPACK_MATCH_FLAGS=(-r)

# The plug-in's block length for a format and level, from the encoder's own
# rule (tests/tools/kelBlockFrames.cpp, built with the tests into the build
# tree's tests/ folder).
BLOCK_FRAMES_TOOL=${QUENVAR_BINARY_DIR:-$(dirname -- "${QUENVAR_LINUX_CODECS_DIR:-$QUENVAR_CODECS_DIR}")}/tests/quenvar-block-frames

# plugin_block_frames FILE LEVEL: the tool's block options for the block length
# the plug-in packs FILE's samples in at LEVEL (none where the library chooses
# its own), as BLOCK_FRAMES_TOOL gives it for the format ffprobe reads. Files
# ffprobe cannot read (raw samples) count as long 16-bit stereo at 44.1 kHz.
plugin_block_frames() {
    [[ -x $BLOCK_FRAMES_TOOL ]] ||
        die "$BLOCK_FRAMES_TOOL is missing (built with the tests: cmake --build BUILD --target quenvar_block_frames)"
    local info
    info=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts \
        -of csv=p=0 "$1" 2>/dev/null | head -n 1)
    local codec rate channels bits length dsd=
    IFS=, read -r codec rate channels bits length <<<"$info"
    [[ $rate =~ ^[0-9]+$ ]] || rate=44100
    [[ $channels =~ ^[1-9][0-9]*$ ]] || channels=2
    [[ $bits =~ ^[1-9][0-9]*$ ]] || bits=16
    [[ $length =~ ^[0-9]+$ ]] || length=all
    [[ $codec == dsd_* ]] && dsd=dsd
    local frames bytes=$(((bits + 7) / 8))
    # shellcheck disable=SC2086  # dsd is a word or nothing
    frames=$("$BLOCK_FRAMES_TOOL" "$2" "$rate" "$channels" "$bytes" "$length" $dsd) ||
        die "$BLOCK_FRAMES_TOOL $2 $rate $channels $bytes $length $dsd failed"
    ((frames > 0)) && echo "--blocksize=$frames --merge-blocks"
    return 0
}

# wavpack_size LEVEL [WAVPACK-OPTIONS... --] FILES...: total size of the .wv
# files the wavpack tool makes of FILES at the mode matching LEVEL, with the
# plug-in's block settings.
wavpack_size() {
    local level=$1
    shift
    local extra=()
    if printf '%s\n' "$@" | grep -qx -- '--'; then
        while [[ $1 != -- ]]; do
            extra+=("$1")
            shift
        done
        shift
    fi
    local flags
    flags=$(wavpack_flags "$level") || exit 1
    local d
    d=$(mktemp -d "$WORK/wv.XXXXXX")
    local n=0 f outs=()
    for f in "$@"; do
        n=$((n + 1))
        local blocks
        blocks=$(plugin_block_frames "$f" "$level") || exit 1
        # shellcheck disable=SC2086  # flags and blocks are word lists on purpose
        wavpack -q -y $flags $blocks "${WAVPACK_MATCH_FLAGS[@]}" "${extra[@]}" "$f" -o "$d/$n.wv" >"$d/log" 2>&1 ||
            die "wavpack $flags $blocks ${WAVPACK_MATCH_FLAGS[*]} ${extra[*]} $f failed: $(tail -n 3 "$d/log")"
        outs+=("$d/$n.wv")
    done
    size_of "${outs[@]}"
    rm -rf -- "$d"
}

# 7-Zip's own share of a one-block archive (signature header, file list, sizes,
# CRCs, coder records): measured at 110 to 290 bytes for the test files.
ARCHIVE_SLACK=512

# within_pct ACTUAL EXPECTED PCT [WHAT [SLACK]]: |ACTUAL - SLACK' - EXPECTED| <=
# PCT% of EXPECTED, where SLACK' is the part of SLACK bytes (default 0) that
# ACTUAL exceeds EXPECTED by; for comparing small archives with bare .wv files.
within_pct() {
    local actual=$1 expected=$2 pct=$3 what=${4:-size} slack=${5:-0}
    if ! [[ $actual =~ ^[0-9]+$ && $expected =~ ^[1-9][0-9]*$ ]]; then
        complain "$what: no sizes to compare ('$actual' against '$expected')"
        return 1
    fi
    local verdict
    verdict=$(awk -v a="$actual" -v e="$expected" -v p="$pct" -v s="$slack" 'BEGIN {
        x = a - e; x = (x > s) ? x - s : ((x > 0) ? 0 : x)
        d = x * 100.0 / e
        printf "%s %+.3f%%", ((d <= p && d >= -p) ? "ok" : "bad"), d }')
    ((slack > 0)) && verdict+=" with $slack bytes allowed for 7-Zip's headers"
    if [[ $verdict == ok* ]]; then
        say "     $what: $actual bytes against $expected (${verdict#ok })"
        return 0
    fi
    complain "$what: $actual bytes against $expected (${verdict#bad }), not within $pct%"
    return 1
}

# ---------------------------------------------------------------- round trips

RT_ARCHIVE=

# roundtrip [7z OPTIONS...] -- FILES...: packs FILES (relative paths) with
# OPTIONS into a new archive ($RT_ARCHIVE), tests it, extracts it into a fresh
# folder and compares every file byte for byte.
roundtrip() {
    local opts=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        opts+=("$1")
        shift
    done
    [[ $# -gt 1 ]] || die "roundtrip: usage: roundtrip [7z options...] -- files..."
    shift
    local f
    for f in "$@"; do
        [[ $f != /* ]] || die "roundtrip: give files as relative paths ($f)"
        [[ -f $f ]] || die "roundtrip: no file $f"
    done
    local d
    d=$(mktemp -d "$WORK/rt.XXXXXX")
    RT_ARCHIVE=$d/test.7z

    local rc
    q7z a "${opts[@]}" "$RT_ARCHIVE" -- "$@"
    rc=$?
    if ((rc != 0)); then
        complain "7z a ${opts[*]} failed (exit $rc) for: $*"
        show_log 12
        return 1
    fi
    q7z t "$RT_ARCHIVE"
    rc=$?
    if ((rc != 0)); then
        complain "7z t failed (exit $rc) on the archive of: $*"
        show_log 12
        return 1
    fi
    q7z x -o"$d/out" "$RT_ARCHIVE"
    rc=$?
    if ((rc != 0)); then
        complain "7z x failed (exit $rc) on the archive of: $*"
        show_log 12
        return 1
    fi
    local bad=0
    same_files "$d/out" "" "$@" || bad=1
    rm -rf -- "$d/out"
    return "$bad"
}

# same_files DIR WHAT FILE...: each FILE is restored in DIR with the same
# bytes; complains of every one that is not (WHAT ends the message, e.g.
# " at -mmt=8").
same_files() {
    local d=$1 what=$2 f bad=0 diff
    shift 2
    for f in "$@"; do
        if [[ ! -f $d/$f ]]; then
            complain "$f was not restored$what"
            bad=1
        elif ! diff=$(cmp -- "$f" "$d/$f" 2>&1); then
            complain "$f restored differently$what: $diff (sizes $(size_of "$f") and $(size_of "$d/$f"))"
            bad=1
        fi
    done
    return "$bad"
}

# archive_uses METHOD: the last round trip's archive really names METHOD.
archive_uses() {
    q7z l -slt "$RT_ARCHIVE" || {
        complain "7z l failed"
        show_log
        return 1
    }
    grep -q "^Method = .*$1" "$Q7Z_LOG" || {
        complain "archive does not use $1: $(grep '^Method' "$Q7Z_LOG" | sort -u | tr '\n' ' ')"
        return 1
    }
}

# pack_must_fail [--expect REGEX] [7z OPTIONS...] -- FILES...: 7z a must fail
# cleanly (no signal, no hang), with a message matching REGEX when given
# ($HR_INVALID_ARG, $HR_INVALID_DATA for the plug-in's result codes), and leave
# no archive behind.
pack_must_fail() {
    local expect=
    if [[ ${1:-} == --expect ]]; then
        expect=$2
        shift 2
    fi
    local opts=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        opts+=("$1")
        shift
    done
    shift
    local d
    d=$(mktemp -d "$WORK/fail.XXXXXX")
    q7z a "${opts[@]}" "$d/test.7z" -- "$@"
    local rc=$?
    if ((rc == 0)); then
        complain "7z a succeeded but should have failed for: $*"
        return 1
    fi
    if ((rc >= 128)); then
        return 1
    fi
    if [[ -n $expect ]] && ! grep -Eq -- "$expect" "$Q7Z_LOG"; then
        complain "7z a failed ($rc), but not with /$expect/:"
        show_log 8
        return 1
    fi
    say "     7z a exit code $rc: $(grep -m1 -E "E_[A-Z]+ :|Error #|ERROR: |$HR_INVALID_DATA|$HR_INVALID_ARG" "$Q7Z_LOG")"
    local left
    left=$(find "$d" -mindepth 1 | head -n 5)
    if [[ -n $left ]]; then
        complain "a failed 7z a left files behind: $left"
        return 1
    fi
}
