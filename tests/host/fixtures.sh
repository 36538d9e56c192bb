# Test audio for the host tests, made at test time by real tools (sox, ffmpeg,
# sndfile-convert, flac, wavpack/wvunpack). Source after lib.sh.
#
#   make_music DIR            music-like WAV files for size comparisons
#                             -> MUSIC_FILES
#   make_wav_fixtures DIR     RIFF/WAVE and RF64 of many kinds -> WAV_FILES
#                             (WAV_EMPTY_FILES: those of them without samples)
#   make_container_fixtures DIR
#                             AIFF, AIFF-C, Wave64, CAF, DSF, DSDIFF
#                             -> CONTAINER_FILES
#   make_dsd_wv OUT CHANNELS SECONDS
#                             a WavPack DSD file made from a sigma-delta stream
#
# The arrays hold paths relative to DIR. Every generator stops the test if a
# tool fails or makes something else than intended (the header is checked).

FIXTOOL=(python3 "$HOST_TESTS_DIR/fixtool.py")

# music_src OUT SECONDS RATE CHANNELS SEED: a 32-bit float WAV of plucked
# notes and a sine, different per channel and seed, with a little pink noise
# mixed in: it compresses about as music does (to some 40%), and the WavPack
# modes differ clearly in size.
music_src() {
    local out=$1 dur=$2 rate=$3 ch=$4 seed=$5
    local notes=(110 146.83 196 261.63 329.63 392 493.88 587.33 130.81 164.81)
    local gens=() i
    for ((i = 0; i < ch; i++)); do
        gens+=(pluck "${notes[$(((seed * 3 + i * 2) % ${#notes[@]}))]}")
    done
    local sine=$((300 + seed * 70))
    local f32=(-b 32 -e floating-point)
    run sox -R -n -r "$rate" -c "$ch" "${f32[@]}" "$out.tones.wav" \
        synth "$dur" "${gens[@]}" synth "$dur" sine mix "$sine" \
        tremolo "$((2 + seed % 4))" 30 vol 0.6
    run sox -R -n -r "$rate" -c "$ch" "${f32[@]}" "$out.noise.wav" synth "$dur" pinknoise
    run sox -R -m -v 1 "$out.tones.wav" -v 0.01 "$out.noise.wav" "${f32[@]}" "$out"
    rm -f -- "$out.tones.wav" "$out.noise.wav"
}

# expect_header FILE OFFSET HEX: the bytes of FILE at OFFSET are HEX.
expect_header() {
    local got
    got=$(od -An -tx1 -j "$2" -N $((${#3} / 2)) -- "$1" | tr -d ' \n')
    [[ $got == "$3" ]] || die "fixture $1: expected bytes $3 at offset $2, found $got"
}

# expect_soxi FILE KEY VALUE: soxi -KEY of FILE is VALUE.
expect_soxi() {
    local got
    got=$(soxi "-$2" "$1" 2>/dev/null) || die "fixture $1: soxi cannot read it"
    [[ $got == "$3" ]] || die "fixture $1: soxi -$2 gives '$got', expected '$3'"
}

# expect_ffprobe FILE FIELD VALUE: ffprobe's stream field of FILE is VALUE.
expect_ffprobe() {
    local got
    got=$(ffprobe -v error -show_entries "stream=$2" -of default=nw=1:nk=1 "$1" 2>/dev/null) ||
        die "fixture $1: ffprobe cannot read it"
    [[ $got == "$3" ]] || die "fixture $1: ffprobe $2 gives '$got', expected '$3'"
}

# expect_file FILE PATTERN: file(1) describes FILE with PATTERN (extended regex).
expect_file() {
    local got
    got=$(file -b -- "$1")
    [[ $got =~ $2 ]] || die "fixture $1: file(1) says '$got', expected /$2/"
}

# expect_chunks FILE LIST: the chunk list of a RIFF/WAVE file, as
# "id:size,id:size,...", matches the extended regex LIST.
expect_chunks() {
    local got
    got=$("${FIXTOOL[@]}" chunks "$1" | paste -sd, -) || die "fixture $1: cannot read its chunks"
    [[ $got =~ ^$2$ ]] || die "fixture $1: chunks are '$got', expected /$2/"
}

make_music() {
    local dir=$1
    mkdir -p "$dir/src" || die "cannot make $dir"
    music_src "$dir/src/m1.wav" 4 44100 2 1
    music_src "$dir/src/m2.wav" 3 48000 2 2
    music_src "$dir/src/m3.wav" 4 44100 1 3
    music_src "$dir/src/m4.wav" 3 44100 2 4
    run sox -R "$dir/src/m1.wav" -b 16 -e signed-integer "$dir/music1.wav"
    run sox -R "$dir/src/m2.wav" -b 24 -e signed-integer "$dir/music2.wav"
    run sox -R "$dir/src/m3.wav" -b 16 -e signed-integer "$dir/music3.wav"
    run ffmpeg -nostdin -v error -y -i "$dir/src/m4.wav" -c:a pcm_s16le "$dir/music4.wav"
    rm -rf -- "$dir/src"
    expect_soxi "$dir/music2.wav" b 24
    expect_soxi "$dir/music3.wav" c 1
    MUSIC_FILES=(music1.wav music2.wav music3.wav music4.wav)
}

make_wav_fixtures() {
    local dir=$1
    local s=$dir/src
    mkdir -p "$s" || die "cannot make $dir"
    music_src "$s/st44.wav" 1 44100 2 5
    music_src "$s/mono22.wav" 1 22050 1 6
    music_src "$s/st96.wav" 0.7 96000 2 7
    music_src "$s/six48.wav" 0.6 48000 6 8

    local w=()
    # sox
    run sox -R "$s/mono22.wav" -b 8 -e unsigned-integer "$dir/sox_u8_mono.wav"
    expect_header "$dir/sox_u8_mono.wav" 20 01000100 # PCM, 1 channel
    expect_soxi "$dir/sox_u8_mono.wav" b 8
    run sox -R "$s/st44.wav" -b 16 -e signed-integer "$dir/sox_s16_stereo.wav"
    expect_header "$dir/sox_s16_stereo.wav" 20 01000200
    run sox -R "$s/st44.wav" -b 24 -e signed-integer "$dir/sox_s24_stereo.wav"
    expect_soxi "$dir/sox_s24_stereo.wav" b 24
    run sox -R "$s/st44.wav" -b 32 -e signed-integer "$dir/sox_s32_stereo.wav"
    expect_soxi "$dir/sox_s32_stereo.wav" b 32
    run sox -R "$s/st44.wav" -b 32 -e floating-point "$dir/sox_f32_stereo.wav"
    expect_header "$dir/sox_f32_stereo.wav" 20 0300 # WAVE_FORMAT_IEEE_FLOAT
    run sox -R "$s/mono22.wav" -r 8000 -b 16 -e signed-integer "$dir/sox_s16_mono_8k.wav"
    expect_soxi "$dir/sox_s16_mono_8k.wav" r 8000
    run sox -R "$s/st96.wav" -b 24 -e signed-integer "$dir/sox_s24_96k.wav"
    expect_soxi "$dir/sox_s24_96k.wav" r 96000
    # 5.1 as WAVE_FORMAT_EXTENSIBLE with its channel mask (0x3F)
    run sox -R "$s/six48.wav" -b 24 -e signed-integer "$dir/sox_s24_51_ext.wav"
    expect_header "$dir/sox_s24_51_ext.wav" 20 feff0600
    expect_header "$dir/sox_s24_51_ext.wav" 40 3f000000
    # 24 valid bits in 4-byte containers: sox writes 32-bit samples whose low
    # byte is zero (the source is 24-bit); the fmt then declares 24 valid bits.
    run sox -R "$s/six48.wav" -b 24 -e signed-integer "$s/six24.wav"
    run sox "$s/six24.wav" -b 32 -e signed-integer "$s/six32.wav"
    run "${FIXTOOL[@]}" riff "$s/six32.wav" "$dir/ext_51_24in32.wav" --valid-bits 24
    expect_header "$dir/ext_51_24in32.wav" 20 feff0600
    expect_header "$dir/ext_51_24in32.wav" 32 18002000160018003f000000 # align 24, 32 bits, cb 22, valid 24, mask
    w+=(sox_u8_mono.wav sox_s16_stereo.wav sox_s24_stereo.wav sox_s32_stereo.wav sox_f32_stereo.wav
        sox_s16_mono_8k.wav sox_s24_96k.wav sox_s24_51_ext.wav ext_51_24in32.wav)

    # ffmpeg
    local ff=(ffmpeg -nostdin -v error -y)
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_u8 "$dir/ffmpeg_u8_stereo.wav"
    expect_ffprobe "$dir/ffmpeg_u8_stereo.wav" codec_name pcm_u8
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_s16le -metadata title="Quenvar test" \
        -metadata artist="Nobody" "$dir/ffmpeg_s16_info.wav"
    expect_chunks "$dir/ffmpeg_s16_info.wav" "fmt:[0-9]+,LIST:[0-9]+,data:[0-9]+"
    run "${ff[@]}" -i "$s/six48.wav" -c:a pcm_s24le -af aformat=channel_layouts=5.1 "$dir/ffmpeg_s24_51.wav"
    expect_header "$dir/ffmpeg_s24_51.wav" 20 feff0600
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_s32le "$dir/ffmpeg_s32_stereo.wav"
    expect_ffprobe "$dir/ffmpeg_s32_stereo.wav" codec_name pcm_s32le
    run "${ff[@]}" -i "$s/mono22.wav" -c:a pcm_f32le "$dir/ffmpeg_f32_mono.wav"
    expect_ffprobe "$dir/ffmpeg_f32_mono.wav" codec_name pcm_f32le
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_s24le -rf64 always "$dir/ffmpeg_rf64.wav"
    expect_header "$dir/ffmpeg_rf64.wav" 0 52463634ffffffff57415645647336 # RF64 ... WAVE ds64
    w+=(ffmpeg_u8_stereo.wav ffmpeg_s16_info.wav ffmpeg_s24_51.wav ffmpeg_s32_stereo.wav
        ffmpeg_f32_mono.wav ffmpeg_rf64.wav)

    # libsndfile
    run sndfile-convert -pcm16 "$s/st44.wav" "$dir/sndfile_rf64.rf64"
    expect_header "$dir/sndfile_rf64.rf64" 0 52463634
    expect_header "$dir/sndfile_rf64.rf64" 8 5741564564733634 # WAVEds64
    run sndfile-convert -pcm24 "$s/st44.wav" "$s/x.wavex"
    mv "$s/x.wavex" "$dir/sndfile_wavex_s24.wav" || die "mv failed"
    expect_header "$dir/sndfile_wavex_s24.wav" 20 feff0200
    run sndfile-convert -float32 "$s/mono22.wav" "$dir/sndfile_f32.wav"
    expect_header "$dir/sndfile_f32.wav" 20 0300
    w+=(sndfile_rf64.rf64 sndfile_wavex_s24.wav sndfile_f32.wav)

    # flac's decoder
    run flac -s -f -o "$s/x.flac" "$dir/sox_s16_stereo.wav"
    run flac -s -f -d -o "$dir/flac_s16.wav" "$s/x.flac"
    run flac -s -f -o "$s/y.flac" "$dir/sox_s24_stereo.wav"
    run flac -s -f -d -o "$dir/flac_s24.wav" "$s/y.flac"
    expect_soxi "$dir/flac_s24.wav" b 24
    w+=(flac_s16.wav flac_s24.wav)

    # Chunk layouts no tool here writes, edited into tool-made files.
    run "${FIXTOOL[@]}" riff "$dir/sox_s16_stereo.wav" "$dir/chunks_around_data.wav" \
        --before "bext=$(printf 'originator%.0s' {1..20})" \
        --before "LIST/INFO=INAM=Before the samples;IART=Quenvar tests" \
        --after "LIST/INFO=ICMT=After the samples" \
        --after "id3 =ID3 trailer stand-in!" \
        --after "junk=0123456789"
    expect_chunks "$dir/chunks_around_data.wav" "fmt:16,bext:200,LIST:[0-9]+,data:[0-9]+,LIST:[0-9]+,id3:21,junk:10"
    # An odd-sized chunk before the samples and an odd-sized data chunk, each
    # with its pad byte (8-bit mono, odd number of frames).
    run sox -R "$s/mono22.wav" -b 8 -e unsigned-integer "$s/odd8.wav" trim 0 11025s
    run "${FIXTOOL[@]}" riff "$s/odd8.wav" "$dir/odd_chunks_pad.wav" \
        --before "odd =abc" --after "tail=12345"
    expect_chunks "$dir/odd_chunks_pad.wav" "fmt:16,odd:3,data:11025,tail:5"
    # Data sizes that are not a whole number of frames.
    run "${FIXTOOL[@]}" riff "$dir/sox_s16_stereo.wav" "$dir/partial_frame_s16.wav" --drop-data 1
    expect_chunks "$dir/partial_frame_s16.wav" "fmt:16,data:176399"
    run "${FIXTOOL[@]}" riff "$dir/sox_s24_stereo.wav" "$dir/partial_frame_s24.wav" --drop-data 2 \
        --after "LIST/INFO=ICMT=after a partial frame"
    expect_chunks "$dir/partial_frame_s24.wav" "fmt:40,fact:4,data:264598,LIST:[0-9]+"
    # Empty data chunks, at the end and followed by a chunk.
    run "${FIXTOOL[@]}" riff "$dir/sox_s16_stereo.wav" "$dir/empty_data.wav" --empty-data
    expect_chunks "$dir/empty_data.wav" "fmt:16,data:0"
    run "${FIXTOOL[@]}" riff "$dir/ffmpeg_s16_info.wav" "$dir/empty_data_list.wav" --empty-data \
        --after "LIST/INFO=ICMT=no samples at all"
    expect_chunks "$dir/empty_data_list.wav" "fmt:16,LIST:[0-9]+,data:0,LIST:[0-9]+"
    w+=(chunks_around_data.wav odd_chunks_pad.wav partial_frame_s16.wav partial_frame_s24.wav
        empty_data.wav empty_data_list.wav)

    rm -rf -- "$s"
    WAV_FILES=("${w[@]}")
    WAV_EMPTY_FILES=(empty_data.wav empty_data_list.wav)
}

# make_dsd_wv OUT CHANNELS SECONDS: WavPack DSD (64fs) from a raw 1-bit stream.
make_dsd_wv() {
    local raw=$1.raw
    run "${FIXTOOL[@]}" dsd "$raw" "$2" "$3"
    run wavpack -q -y "--raw-pcm=2822400,1,$2" "$raw" -o "$1"
    rm -f -- "$raw"
}

make_container_fixtures() {
    local dir=$1
    local s=$dir/src
    mkdir -p "$s" || die "cannot make $dir"
    music_src "$s/st44.wav" 2 44100 2 9
    music_src "$s/mono44.wav" 2 44100 1 10
    music_src "$s/six48.wav" 0.6 48000 6 11
    run sox -R "$s/st44.wav" -b 16 -e signed-integer "$s/st16.wav"
    run sox -R "$s/six48.wav" -b 16 -e signed-integer "$s/six16.wav"
    run sox -R "$s/st44.wav" -b 24 -e signed-integer "$s/st24.wav"
    run wavpack -q -y "$s/st16.wav" -o "$s/st16.wv"
    run wavpack -q -y "$s/six16.wav" -o "$s/six16.wv"
    run wavpack -q -y "$s/st24.wav" -o "$s/st24.wv"
    local ff=(ffmpeg -nostdin -v error -y)
    local c=() b ch src

    # AIFF from sox, 8 to 32 bits, mono and stereo; and from wvunpack
    for b in 8 16 24 32; do
        for ch in mono st; do
            src=$s/st44.wav
            [[ $ch == mono ]] && src=$s/mono44.wav
            run sox -R "$src" -b "$b" -e signed-integer "$dir/sox_${b}_$ch.aiff"
            expect_header "$dir/sox_${b}_$ch.aiff" 8 41494646 # AIFF
            expect_soxi "$dir/sox_${b}_$ch.aiff" b "$b"
            c+=("sox_${b}_$ch.aiff")
        done
    done
    run wvunpack -q -y --aif "$s/st16.wv" -o "$dir/wvunpack.aif"
    expect_header "$dir/wvunpack.aif" 8 41494646
    c+=(wvunpack.aif)

    # AIFF-C: sowt (ffmpeg, wvunpack), fl32 and NONE (sox)
    run "${ff[@]}" -i "$s/st16.wav" -c:a pcm_s16le "$dir/ffmpeg_sowt.aifc"
    expect_header "$dir/ffmpeg_sowt.aifc" 8 41494643
    grep -q sowt "$dir/ffmpeg_sowt.aifc" || die "ffmpeg_sowt.aifc has no sowt"
    run wvunpack -q -y --aif-le "$s/st24.wv" -o "$dir/wvunpack_sowt.aifc"
    expect_header "$dir/wvunpack_sowt.aifc" 8 41494643
    grep -q sowt "$dir/wvunpack_sowt.aifc" || die "wvunpack_sowt.aifc has no sowt"
    run sox -R "$s/st44.wav" -e floating-point -b 32 "$dir/sox_fl32.aifc"
    expect_header "$dir/sox_fl32.aifc" 8 41494643
    grep -q fl32 "$dir/sox_fl32.aifc" || die "sox_fl32.aifc has no fl32"
    run sox -R "$s/st44.wav" -b 24 -e signed-integer "$dir/sox_none.aifc"
    expect_header "$dir/sox_none.aifc" 8 41494643
    grep -q NONE "$dir/sox_none.aifc" || die "sox_none.aifc has no NONE"
    c+=(ffmpeg_sowt.aifc wvunpack_sowt.aifc sox_fl32.aifc sox_none.aifc)

    # Wave64 from sox, libsndfile and wvunpack, stereo and 6 channels
    local w64guid=726966662e91cf11a5d628db04c10000 # "riff" GUID
    run sox -R "$s/st44.wav" -b 16 -e signed-integer "$dir/sox.w64"
    run sox -R "$s/six48.wav" -b 24 -e signed-integer "$dir/sox_6ch.w64"
    run sndfile-convert -pcm24 "$s/st44.wav" "$dir/sndfile.w64"
    run sndfile-convert -pcm16 "$s/six16.wav" "$dir/sndfile_6ch.w64"
    run wvunpack -q -y --w64 "$s/st16.wv" -o "$dir/wvunpack.w64"
    run wvunpack -q -y --w64 "$s/six16.wv" -o "$dir/wvunpack_6ch.w64"
    for b in sox.w64 sox_6ch.w64 sndfile.w64 sndfile_6ch.w64 wvunpack.w64 wvunpack_6ch.w64; do
        expect_header "$dir/$b" 0 "$w64guid"
        expect_file "$dir/$b" "Wave64"
    done
    expect_file "$dir/wvunpack_6ch.w64" "6 channels"
    expect_file "$dir/sox_6ch.w64" "6 channels"
    c+=(sox.w64 sox_6ch.w64 sndfile.w64 sndfile_6ch.w64 wvunpack.w64 wvunpack_6ch.w64)

    # CAF from ffmpeg, libsndfile and wvunpack
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_s16be "$dir/ffmpeg_s16be.caf"
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_s24le "$dir/ffmpeg_s24le.caf"
    run "${ff[@]}" -i "$s/st44.wav" -c:a pcm_f32le "$dir/ffmpeg_f32.caf"
    run "${ff[@]}" -i "$s/six48.wav" -c:a pcm_s24le -af aformat=channel_layouts=5.1 "$dir/ffmpeg_51.caf"
    run sndfile-convert -pcm16 "$s/st44.wav" "$dir/sndfile.caf"
    run wvunpack -q -y --caf-be "$s/st16.wv" -o "$dir/wvunpack_be.caf"
    run wvunpack -q -y --caf-le "$s/six16.wv" -o "$dir/wvunpack_le_6ch.caf"
    expect_ffprobe "$dir/ffmpeg_s16be.caf" codec_name pcm_s16be
    expect_ffprobe "$dir/ffmpeg_s24le.caf" codec_name pcm_s24le
    expect_ffprobe "$dir/ffmpeg_f32.caf" codec_name pcm_f32le
    expect_ffprobe "$dir/ffmpeg_51.caf" channels 6
    grep -q chan "$dir/ffmpeg_51.caf" || die "ffmpeg_51.caf has no channel layout chunk"
    expect_ffprobe "$dir/sndfile.caf" codec_name pcm_s16be
    expect_ffprobe "$dir/wvunpack_be.caf" codec_name pcm_s16be
    expect_ffprobe "$dir/wvunpack_le_6ch.caf" codec_name pcm_s16le
    for b in ffmpeg_s16be.caf ffmpeg_s24le.caf ffmpeg_f32.caf ffmpeg_51.caf sndfile.caf \
        wvunpack_be.caf wvunpack_le_6ch.caf; do
        expect_header "$dir/$b" 0 63616666 # caff
    done
    c+=(ffmpeg_s16be.caf ffmpeg_s24le.caf ffmpeg_f32.caf ffmpeg_51.caf sndfile.caf
        wvunpack_be.caf wvunpack_le_6ch.caf)

    # DSF and DSDIFF from WavPack DSD files, stereo and 5.1
    make_dsd_wv "$s/dsd2.wv" 2 0.4
    make_dsd_wv "$s/dsd6.wv" 6 0.2
    for ch in 2 6; do
        run wvunpack -q -y --dsf "$s/dsd$ch.wv" -o "$dir/wvunpack_${ch}ch.dsf"
        run wvunpack -q -y --dff "$s/dsd$ch.wv" -o "$dir/wvunpack_${ch}ch.dff"
        expect_header "$dir/wvunpack_${ch}ch.dsf" 0 44534420 # "DSD "
        expect_header "$dir/wvunpack_${ch}ch.dff" 0 46524d38 # FRM8
        expect_header "$dir/wvunpack_${ch}ch.dff" 12 44534420
        expect_file "$dir/wvunpack_${ch}ch.dsf" "DSF audio bitstream data, 1 bit"
        expect_file "$dir/wvunpack_${ch}ch.dff" "DSDIFF audio bitstream data, 1 bit"
        c+=("wvunpack_${ch}ch.dsf" "wvunpack_${ch}ch.dff")
    done
    expect_file "$dir/wvunpack_6ch.dsf" "5.1 surround"
    expect_file "$dir/wvunpack_6ch.dff" "5.1 surround"
    expect_file "$dir/wvunpack_2ch.dsf" "stereo"

    rm -rf -- "$s"
    CONTAINER_FILES=("${c[@]}")
}
