# A music folder as a CD rip leaves it: tracks in several containers beside
# files no parser knows. Source after fixtures.sh.
#
#   make_rip_folder DIR   -> RIP_FILES (every entry, paths relative to DIR),
#                            RIP_AUDIO (the tracks WavPack2 packs),
#                            RIP_OTHER (everything else)

make_rip_folder() {
    local dir=$1
    local s=$dir/.src
    mkdir -p "$s" "$dir/CD 1" "$dir/CD 2/Bonus – ボーナス" "$dir/Scans" || die "cannot make $dir"
    music_src "$s/a.wav" 3 44100 2 5
    music_src "$s/b.wav" 2 44100 2 6
    music_src "$s/c.wav" 2 48000 1 7
    local ff=(ffmpeg -nostdin -v error -y)
    run sox -R "$s/a.wav" -b 16 -e signed-integer "$dir/CD 1/01 Ouverture.wav"
    run sox -R "$s/b.wav" -b 16 -e signed-integer "$dir/CD 1/02 Présage.aiff"
    run sox -R "$s/c.wav" -b 24 -e signed-integer "$dir/CD 1/03 Über.w64"
    run sox -R "$s/b.wav" -b 24 -e signed-integer "$dir/CD 2/01 Nocturne 夜.wav"
    run "${ff[@]}" -i "$s/c.wav" -c:a pcm_s16le "$dir/CD 2/02 Étude.caf"
    run sox -R "$s/a.wav" -b 16 -e signed-integer "$s/a16.wav"
    run flac -s -f "$s/a16.wav" -o "$dir/CD 2/03 Coda.flac"
    run "${ff[@]}" -i "$s/c.wav" -c:a libmp3lame -b:a 128k "$dir/CD 2/Bonus – ボーナス/demo.mp3"
    run "${ff[@]}" -f lavfi -i testsrc=size=160x160 -frames:v 1 "$dir/cover.jpg"
    run "${ff[@]}" -f lavfi -i testsrc=size=96x64 -frames:v 1 "$dir/Scans/back.png"
    # A WAV file cut inside its header: the RIFF parser takes it up and gives up.
    head -c 30 "$dir/CD 1/01 Ouverture.wav" >"$dir/CD 2/broken.wav" || die "cannot cut a WAV file"
    printf 'REM GENRE Classical\nPERFORMER "Ensemble"\nTITLE "Ouvertures"\nFILE "01 Ouverture.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' \
        >"$dir/CD 1/album.cue" || die "cannot write the cue sheet"
    # A rip log as EAC writes it: UTF-16LE with a byte order mark.
    printf 'Exact Audio Copy V1.6\r\n\r\nUsed drive  : TEST DVD-ROM\r\nTrack  1\r\n     Copy CRC 1A2B3C4D\r\n' |
        iconv -f UTF-8 -t UTF-16LE >"$s/log" && { printf '\xff\xfe'; cat "$s/log"; } >"$dir/CD 1/rip.log" ||
        die "cannot write the rip log"
    printf 'Ripped from the 2019 pressing.\nNotes: 🎻 ünïcödé\n' >"$dir/notes.txt" || die "cannot write notes"
    printf 'ok\n' >"$dir/CD 2/tiny" || die "cannot write a tiny file"
    : >"$dir/Scans/empty.txt" || die "cannot write an empty file"
    ln -s cover.jpg "$dir/folder.jpg" || die "cannot make a symbolic link"
    rm -rf -- "$s"
    RIP_AUDIO=("CD 1/01 Ouverture.wav" "CD 1/02 Présage.aiff" "CD 1/03 Über.w64" "CD 2/01 Nocturne 夜.wav"
        "CD 2/02 Étude.caf")
    RIP_OTHER=("CD 1/album.cue" "CD 1/rip.log" "CD 2/03 Coda.flac" "CD 2/Bonus – ボーナス/demo.mp3"
        "CD 2/broken.wav" "CD 2/tiny" Scans/back.png Scans/empty.txt cover.jpg folder.jpg notes.txt)
    RIP_FILES=("${RIP_AUDIO[@]}" "${RIP_OTHER[@]}")
}
