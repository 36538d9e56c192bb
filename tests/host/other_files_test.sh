#!/usr/bin/env bash
# A rip folder through WavPack2: without the property filter=copy a file that
# no parser accepts fails the run (and leaves no archive); with it such files
# are kept verbatim beside the packed tracks, and everything comes back.
# Hosts: linux windows
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }
source "$HOST_TESTS_DIR/fixtures.sh"
source "$HOST_TESTS_DIR/rip_folder.sh"

need_tools sox ffmpeg flac iconv cmp
require_plugin

make_rip_folder "$WORK/rip"
cd "$WORK/rip" || die "cannot enter the rip folder"
M1=(-m1=LZMA:d20 -mb0s1:1)

for f in "CD 2/03 Coda.flac" cover.jpg "CD 1/album.cue" "CD 2/broken.wav" folder.jpg; do
    check "without filter=copy, '$f' fails the run" \
        pack_must_fail --expect "$HR_INVALID_DATA" -mf=off -m0=WavPack2 "${M1[@]}" -- "CD 1/01 Ouverture.wav" "$f"
done
check "filter=audio is the default" \
    pack_must_fail --expect "$HR_INVALID_DATA" -mf=off -m0=WavPack2:filter=audio "${M1[@]}" -- "CD 1/01 Ouverture.wav" cover.jpg
for spelling in "filter=bogus" "filter" "a1:filter=copy"; do
    check "$spelling is refused" pack_must_fail --expect "$HR_INVALID_ARG" -mf=off "-m0=WavPack2:$spelling" "${M1[@]}" -- \
        "CD 1/01 Ouverture.wav"
done

# The symbolic link comes back as the same link. Under wine 7-Zip for Windows
# sees a Unix link as the file it points to (even with -snl) and packs that
# file: there it comes back as a copy of cover.jpg.
same_link() {
    local d=$WORK/x.link
    rm -rf -- "$d"
    q7z x -o"$d" "$RT_ARCHIVE" || return 1
    if [[ $HOST_OS == windows ]]; then
        [[ ! -L $d/folder.jpg ]] && cmp -s -- cover.jpg "$d/folder.jpg" || {
            complain "folder.jpg did not come back as a copy of cover.jpg"
            return 1
        }
        return 0
    fi
    [[ -L $d/folder.jpg && $(readlink -- "$d/folder.jpg") == cover.jpg ]] || {
        complain "folder.jpg did not come back as a link to cover.jpg"
        return 1
    }
}

# One solid block, one block per file, worker threads, a high level.
for opts in "-m0=WavPack2:filter=copy" "-m0=WavPack2:filter=COPY -ms=off" "-m0=WavPack2:x9:filter=copy -mmt=4"; do
    # shellcheck disable=SC2086  # opts is a word list on purpose
    check "rip folder with $opts restores" roundtrip -mf=off $opts "${M1[@]}" -- "${RIP_FILES[@]}"
    check "rip folder with $opts: archive uses WavPack2" archive_uses WavPack2
    check "rip folder with $opts: the link stays a link (a copy on Windows)" same_link
done

# The tracks still go to WavPack and the other files through LZMA: the archive
# of everything is no larger than an archive of the tracks alone plus an LZMA
# archive of the rest.
packs_as_two() {
    roundtrip -mf=off -m0=WavPack2:filter=copy "${M1[@]}" -- "${RIP_FILES[@]}" || return 1
    local all audio other
    all=$(size_of "$RT_ARCHIVE")
    roundtrip -mf=off -m0=WavPack2 "${M1[@]}" -- "${RIP_AUDIO[@]}" || return 1
    audio=$(size_of "$RT_ARCHIVE")
    roundtrip -mf=off -m0=LZMA:d20 -- "${RIP_OTHER[@]}" || return 1
    other=$(size_of "$RT_ARCHIVE")
    say "     all files $all bytes; tracks alone $audio + other files alone $other"
    ((all <= audio + other)) || {
        complain "the archive of all files ($all) is larger than the two archives together ($((audio + other)))"
        return 1
    }
}
check "tracks go to WavPack, other files through LZMA" packs_as_two

finish
