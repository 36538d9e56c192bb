#!/usr/bin/env bash
# The files of the Windows build: the version resources of the plug-in and of
# wavpackdll.dll, the texts in the zip, and a WavPack library that 7-Zip for
# Windows cannot use: one of the other bitness, or one lacking a function the
# plug-in calls, makes the plug-in offer no method (it offered both, and every
# use failed with "Procedure not found.").
# Hosts: windows
#
# The library stand-ins are small DLLs compiled here with the mingw-w64 C
# compilers, exporting the twenty functions the plug-in calls (or nineteen);
# none of them is ever called: 7z.exe i only lists the methods.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools python3 unzip
require_plugin

case $QUENVAR_HOST in
    win64) machine=x64 own=x86_64-w64-mingw32 other=i686-w64-mingw32 arch=x64 ;;
    win32 | wow64) machine=x86 own=i686-w64-mingw32 other=x86_64-w64-mingw32 arch=x86 ;;
esac
need_tools "$own-gcc-posix" "$other-gcc-posix"
version=$(sed -nE 's/^project\(Quenvar VERSION ([0-9.]+).*/\1/p' "$QUENVAR_SOURCE_DIR/CMakeLists.txt")
[[ -n $version ]] || die "cannot read the project's version"

# --- version resources -------------------------------------------------------
# has_version FILE EXPECTED...: peversion.py's lines for FILE hold every
# EXPECTED line (Name=Value, or Name~REGEX).
has_version() {
    local file=$1 want name
    shift
    python3 "$HOST_TESTS_DIR/peversion.py" "$file" >"$WORK/version.txt" 2>&1 || { cat "$WORK/version.txt"; return 1; }
    for want in "$@"; do
        if [[ $want == *~* ]]; then
            name=${want%%~*}
            grep -E "^$name=${want#*~}\$" "$WORK/version.txt" >/dev/null
        else
            grep -Fx -- "$want" "$WORK/version.txt" >/dev/null
        fi || { echo "no '$want' in:"; cat "$WORK/version.txt"; return 1; }
    done
}
check "$PLUGIN_FILE: version resource of Quenvar $version" has_version "$QUENVAR_CODECS_DIR/$PLUGIN_FILE" \
    "Machine=$machine" "FixedFileVersion=$version.0.0" "FileVersion=$version" "ProductVersion=$version" \
    "ProductName=Quenvar" "OriginalFilename=$PLUGIN_FILE" "FileDescription~Quenvar: .+" \
    "LegalCopyright=Copyright (c) 2026 The Quenvar developers"
check "wavpackdll.dll: version resource of the WavPack library" has_version "$QUENVAR_CODECS_DIR/$WAVPACK_FILE" \
    "Machine=$machine" "FixedFileVersion~[0-9]+\.[0-9]+\.[0-9]+\.0" "FileVersion~[0-9]+\.[0-9]+\.[0-9]+" \
    "ProductName=WavPack" "OriginalFilename=wavpackdll.dll" "LegalCopyright~Copyright \(c\) .*David Bryant" \
    "Comments~.* for Quenvar $version"

# --- the zip -------------------------------------------------------------------
zip_file=$QUENVAR_CODECS_DIR/../Quenvar-windows-$arch.zip
zip_holds_texts() {
    [[ -f $zip_file ]] || { echo "no $zip_file"; return 1; }
    unzip -l "$zip_file" >"$WORK/zip.txt" || return 1
    local f
    for f in "Codecs/$PLUGIN_FILE" Codecs/WavPack/wavpackdll.dll Codecs/WavPack/WavPack-License.txt \
        Codecs/Quenvar-License.txt Codecs/Quenvar-Readme.txt; do
        grep -qE " $f\$" "$WORK/zip.txt" || { echo "$f is not in the zip"; return 1; }
    done
    # The licence is the repository's LICENSE, with Windows line ends.
    local licence
    licence=$(grep -m1 '^Copyright' "$QUENVAR_SOURCE_DIR/LICENSE") || { echo "no copyright line in LICENSE"; return 1; }
    unzip -p "$zip_file" Codecs/Quenvar-License.txt | tr -d '\r' | grep -qxF "$licence" &&
        unzip -p "$zip_file" Codecs/Quenvar-Readme.txt | grep -q "Quenvar $version for 7-Zip for Windows ($arch)"
}
check "the zip holds the plug-in, the library and both texts" zip_holds_texts

# --- libraries the plug-in cannot use --------------------------------------------
called=(WavpackOpenFileOutput WavpackAddWrapper WavpackSetConfiguration64 WavpackSetChannelLayout
    WavpackGetChannelLayout WavpackPackInit WavpackPackSamples WavpackFlushSamples WavpackGetNumChannels
    WavpackGetBytesPerSample WavpackCloseFile WavpackGetErrorMessage WavpackOpenFileInputEx64
    WavpackOpenFileInputEx WavpackGetQualifyMode WavpackUnpackSamples WavpackGetNumErrors
    WavpackGetWrapperBytes WavpackGetWrapperData WavpackFreeWrapper)

# stand_in NAME TRIPLET [OMITTED]: a plug-in folder NAME with the plug-in and
# a stand-in wavpackdll.dll built by TRIPLET-gcc, lacking OMITTED.
stand_in() {
    local dir=$WORK/$1 n
    mkdir -p "$dir/WavPack" && cp "$QUENVAR_CODECS_DIR/$PLUGIN_FILE" "$dir/" || die "cannot make $dir"
    for n in "${called[@]}"; do
        [[ $n == "${3:-}" ]] || echo "int $n(void) { return 0; }"
    done >"$dir/stand-in.c"
    run "$2-gcc-posix" -shared -O2 -o "$dir/WavPack/wavpackdll.dll" "$dir/stand-in.c"
}

# methods_listed CODECS: the WavPack methods 7z.exe i lists with that folder,
# and "+lib" when it lists the plug-in under Libs (7-Zip for Windows leaves out
# a library that offers nothing). A load error message fails.
methods_listed() {
    local out=$WORK/i-${1##*/}.txt
    make_host "$WORK/host-${1##*/}" "$1"
    timeout -k 10 "$Q7Z_TIMEOUT" "$WORK/host-${1##*/}/7z" i >"$out" 2>&1 </dev/null || { echo "7z i failed"; return 1; }
    ! grep -i 'error' "$out" || return 1
    grep -oE ' (WavPack2|WavPack)$' "$out" | tr -d ' ' | tr '\n' ' '
    grep -qE "\\\\Codecs\\\\$PLUGIN_FILE\$" "$out" && echo "+lib"
    return 0
}
lists() { # CODECS EXPECTED
    local got
    got=$(methods_listed "$1") || { echo "$got"; return 1; }
    [[ $got == "$2" ]] || { echo "listed: '$got', expected: '$2'"; sed -n '/^Libs:/,/^$/p' "$WORK/i-${1##*/}.txt"; return 1; }
}

stand_in complete "$own"
stand_in other-bitness "$other"
stand_in lacking "$own" WavpackFreeWrapper
check "a complete stand-in library of this bitness: both methods" lists "$WORK/complete" "WavPack2 WavPack +lib"
check "a library of the other bitness: no method" lists "$WORK/other-bitness" ""
check "a library lacking WavpackFreeWrapper: no method" lists "$WORK/lacking" ""

finish
