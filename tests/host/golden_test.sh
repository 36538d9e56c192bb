#!/usr/bin/env bash
# Archives are forever: every golden archive in tests/golden (written by
# earlier builds, never written again) restores with this build, at one and
# at eight threads, to files of the SHA-256 recorded beside it, and to no
# other file. The coder property check of tests/host/lib.sh refuses the forms
# earlier builds wrote and passes today's.
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools sha256sum
require_plugin

GOLDEN=$QUENVAR_SOURCE_DIR/tests/golden
cd "$WORK" || die "cannot enter $WORK"

# restores ARCHIVE SUMS THREADS: extracts ARCHIVE (copied into the scratch
# folder: the Windows host gets relative paths) and compares every file.
restores() {
    local archive=$1 sums=$2 mt=$3 d
    d=$(mktemp -d "$WORK/x.XXXXXX")
    cp -- "$archive" "$d/" || return 1
    local name
    name=$(basename -- "$archive")
    (
        cd "$d" || exit 1
        q7z x -mmt="$mt" -oout -- "$name" || {
            complain "7z x -mmt=$mt failed on $archive"
            show_log 8
            exit 1
        }
        cd out || exit 1
        sha256sum --quiet -c -- "$sums" >"$d/sums.log" 2>&1 || {
            complain "$archive at -mmt=$mt: $(grep -v ': OK$' "$d/sums.log" | head -n 5 | tr '\n' ' ')"
            exit 1
        }
        local want got
        want=$(awk '{print $2}' "$sums" | sort)
        got=$(find . -type f | sed 's|^\./||' | sort)
        [[ $want == "$got" ]] || {
            complain "$archive at -mmt=$mt restored other files: $(comm -13 <(echo "$want") <(echo "$got") | tr '\n' ' ')"
            exit 1
        }
    ) || return 1
    rm -rf -- "$d"
}

found=0
for sums in "$GOLDEN"/*/*.sha256; do
    [[ -e $sums ]] || continue
    for archive in "${sums%.sha256}".7z "${sums%.sha256}".zip; do
        [[ -f $archive ]] || continue
        found=$((found + 1))
        for mt in 1 8; do
            check "${archive#"$GOLDEN"/} restores at -mmt=$mt" restores "$archive" "$sums" "$mt"
        done
    done
done
((found >= 3)) || die "only $found golden archives found in $GOLDEN"

# The check that every host test runs on the archives it writes tells the
# forms written today from those of earlier builds.
props_check_refuses() {
    local archive=$1 expect=$2 out
    if out=$("${PROPS_TOOL[@]}" "$archive" 2>&1 >/dev/null); then
        complain "the property check passed $archive"
        return 1
    fi
    [[ $out == *"$expect"* ]] || {
        complain "the property check refused $archive, but not for '$expect': $out"
        return 1
    }
}
check "property check: 49f2666's level byte 20 is not written today" \
    props_check_refuses "$GOLDEN/49f2666/wavpack2.7z" "level byte 20 above 9"
check "property check: f11d8de's two bytes behind Copy are not written today" \
    props_check_refuses "$GOLDEN/f11d8de/copychain.7z" "two property bytes 052f, but no Delta filter in front"
check "property check: today's golden archives pass" \
    "${PROPS_TOOL[@]}" "$GOLDEN/6859f26/wavpack2.7z"

finish
