#!/usr/bin/env bash
# Damaged archives and malformed audio through the real host:
#  - `7z t` and `7z x` over WavPack2 archives whose packed streams were damaged
#    (bytes flipped, runs overwritten) never die by a signal or hang, and an
#    extraction that reports success restored every file byte for byte; with
#    every thread count of QUENVAR_DAMAGE_THREADS (as -mmt; default the
#    THREAD_COUNTS of lib.sh) the
#    runs end as with the first count, with the same messages, and extract the
#    same bytes (all that comes before the damage);
#  - `7z a` over audio files with damaged headers or cut short never dies by a
#    signal or hangs, and whatever it accepted restores byte for byte.
# A sanitizer report (under tools/run-sanitized) fails either part (lib.sh).
#
# QUENVAR_DAMAGE_SETS picks the parts (default all): chain, plain, segments and
# zip (the damaged archives of each kind; segments: a long file packed with two
# threads, so cut into several WavPack streams) and audio (the damaged audio
# files).
# Hosts: linux windows
# Parts: QUENVAR_DAMAGE_SETS=chain plain segments zip audio
# Cost: 100
source "$(dirname "$0")/lib.sh"
need_tools sox python3 timeout cmp wavpack wvunpack
require_plugin

# Every run here is small; one that takes a minute has hung.
Q7Z_TIMEOUT=${QUENVAR_7Z_TIMEOUT:-60}
sets=" ${QUENVAR_DAMAGE_SETS:-chain plain segments zip audio} "
for part in $sets; do
    [[ " chain plain segments zip audio " == *" $part "* ]] || die "QUENVAR_DAMAGE_SETS: no part '$part'"
done
read -r -a thread_counts <<<"${QUENVAR_DAMAGE_THREADS:-${THREAD_COUNTS[*]}}"
((${#thread_counts[@]} > 0)) || die "QUENVAR_DAMAGE_THREADS: no thread count"
cd "$WORK" || die "cannot enter $WORK"
mkdir -p src bad

run sox -R -n -r 44100 -c 2 -b 16 -e signed-integer src/a.wav synth 0.6 pluck 220 pluck 330 synth 0.6 pinknoise mix vol 0.5
run sox -R -n -r 22050 -c 1 -b 24 -e signed-integer src/b.aiff synth 0.4 pluck 262 synth 0.4 brownnoise mix vol 0.5
run sox -R -n -r 8000 -c 2 -b 8 -e unsigned-integer src/c.w64 synth 0.4 pluck 196 pluck 147
run sox -R -n -r 16000 -c 1 -b 16 -e signed-integer src/d.caf synth 0.3 pluck 440
# Long enough to be cut into several WavPack streams with more than one thread.
run sox -R -n -r 8000 -c 1 -b 16 -e signed-integer src/g.wav synth 50 pluck 220 pluck 330 tremolo 3 40
# DSF and DSDIFF: one block group of 1-bit stereo, through the WavPack tools.
run python3 "$HOST_TESTS_DIR/fixtool.py" dsd dsd.raw 2 0.0116
run wavpack -q -y --raw-pcm=2822400,1,2 dsd.raw -o dsd.wv
run wvunpack -q -y --dsf dsd.wv -o src/e.dsf
run wvunpack -q -y --dff dsd.wv -o src/f.dff

# ------------------------------------------------------------ damaged archives

# damage.py ARCHIVE DIR: damaged copies of a 7z archive in DIR, each with one
# edit of the packed-stream area (after the 32-byte start header, up to the end
# header; for a ZIP archive the entries before the central directory): flip_N (byte N xor 0xFF) and bit_N (xor 0x01) at 48 positions spread
# over the area and at each of its last 32 bytes (the end of the last packed
# stream: in the plain archive the record list), zero16_N (16 bytes zeroed) and
# junk64_N (64 bytes of pseudo-random junk) at 12 positions.
cat >damage.py <<'PY'
import os, random, struct, sys
path, outdir = sys.argv[1:3]
data = bytes(open(path, "rb").read())
if path.endswith(".zip"):
    # The entries (local headers and data) up to the central directory.
    start, area = 0, struct.unpack_from("<I", data, len(data) - 6)[0]
else:
    start, area = 32, struct.unpack_from("<Q", data, 12)[0]  # next header offset = packed bytes
if area < 100:
    sys.exit("%s: packed area of %d bytes?" % (path, area))
spread = sorted({i * (area - 1) // 47 for i in range(48)} | {area - i for i in range(1, 33)})
edits = [(m, p) for p in spread for m in ("flip", "bit")]
edits += [(m, i * (area - 1) // 11) for i in range(12) for m in ("zero16", "junk64")]
os.makedirs(outdir, exist_ok=True)
for mode, where in edits:
    d = bytearray(data)
    pos = start + where
    end = min(pos + (16 if mode == "zero16" else 64), start + area)
    if mode == "flip":
        d[pos] ^= 0xFF
    elif mode == "bit":
        d[pos] ^= 0x01
    elif mode == "zero16":
        d[pos:end] = bytes(end - pos)
    else:
        rng = random.Random(pos)
        d[pos:end] = bytes(rng.randrange(256) for _ in range(end - pos))
    open(os.path.join(outdir, "%s_%d%s" % (mode, where, ".7z" if start else ".zip")), "wb").write(d)
PY

files=(src/a.wav src/b.aiff src/c.w64 src/d.caf)
# -mhc=off: with more than one file 7-Zip otherwise packs its header with LZMA
# into the end of the packed area, where the edits of the last 32 bytes would
# damage that instead of the plug-in's last packed stream.
declare -A archive_opts=(
    [chain]="-mhc=off ${CHAIN[*]}"
    [plain]="-mhc=off -mf=off -m0=WavPack2:x1"
    [segments]="-mhc=off -mmt=2 ${CHAIN[*]}"
)
declare -A archive_files=(
    [chain]="src/a.wav src/b.aiff src/c.w64 src/d.caf"
    [plain]="src/a.wav src/b.aiff src/c.w64 src/d.caf"
    [segments]="src/g.wav src/a.wav"
)
damaged_runs=0

# extract_checks ARCHIVE WHAT: 7z t and 7z x of a damaged archive end by
# themselves (q7z reports signals and hangs); an extraction that reports
# success must have restored every file. Every thread count ends as the first
# does, with the same messages, and extracts the same bytes.
extract_checks() {
    local archive=$1 what=$2 rc ok=0 n first=${thread_counts[0]}
    for n in "${thread_counts[@]}"; do
        q7z t "-mmt=$n" "$archive"
        rc=$?
        ((rc < 128 && rc != 255)) || ok=1
        echo "$rc" >"t$n.rc"
        grep -Ei 'error|warning' "$Q7Z_LOG" >"t$n.msg"
        cp "$Q7Z_LOG" "t$n.log"
        rm -rf "out$n"
        q7z x -y "-oout$n" "-mmt=$n" "$archive"
        rc=$?
        echo "$rc" >"x$n.rc"
        grep -Ei 'error|warning' "$Q7Z_LOG" >"x$n.msg"
        cp "$Q7Z_LOG" "x$n.log"
        if ((rc >= 128 || rc == 255)); then
            ok=1
        elif ((rc == 0)); then
            local f
            for f in "${files[@]}"; do
                if ! cmp -s "$f" "out$n/$f"; then
                    complain "$what, -mmt=$n: 7z x reported success but $f differs"
                    ok=1
                fi
            done
        fi
        [[ $n == "$first" ]] && continue
        local step
        for step in t x; do
            if ! cmp -s "$step$first.rc" "$step$n.rc" || ! cmp -s "$step$first.msg" "$step$n.msg"; then
                complain "$what: 7z $step -mmt=$n ends otherwise than -mmt=$first:" \
                    "exit code $(cat "$step$n.rc") against $(cat "$step$first.rc")"
                diff "$step$first.msg" "$step$n.msg" | head -n 6 >&2
                echo "  whole output of 7z $step -mmt=$n:" >&2
                sed 's/^/    | /' "$step$n.log" | tail -n 30 >&2
                ok=1
            fi
        done
        if ! diff -r "out$first" "out$n" >/dev/null; then
            complain "$what: 7z x -mmt=$n extracts other bytes than -mmt=$first"
            ok=1
        fi
    done
    damaged_runs=$((damaged_runs + 1))
    return "$ok"
}

# The same over a ZIP archive of method-97 (WavPack) entries.
run wavpack -q -y src/a.wav -o a.wv
run wavpack -q -y src/b.aiff -o b.wv
run python3 "$HOST_TESTS_DIR/zip97.py" zip.zip --wv src/a.wav src/a.wav a.wv --wv src/b.aiff src/b.aiff b.wv

for kind in chain plain segments zip; do
    [[ $sets == *" $kind "* ]] || continue
    if [[ $kind == zip ]]; then
        archive=zip.zip
        files=(src/a.wav src/b.aiff)
    else
        archive=$kind.7z
        read -r -a files <<<"${archive_files[$kind]}"
        # shellcheck disable=SC2086  # the options are a word list
        q7z a ${archive_opts[$kind]} "$archive" -- "${files[@]}" || { show_log; die "cannot pack the $kind archive"; }
    fi
    q7z t "$archive" || { show_log; die "the undamaged $kind archive does not test"; }
    rm -rf "bad/$kind"
    python3 damage.py "$archive" "bad/$kind" || die "damage.py failed on $archive"
    bad_runs=0
    variants=("bad/$kind"/*)
    for v in "${variants[@]}"; do
        name=${v##*/}
        extract_checks "$v" "$kind archive, ${name%.*}" || bad_runs=$((bad_runs + 1))
    done
    check "7z t / 7z x over ${#variants[@]} damaged $kind archives with -mmt=${thread_counts[*]}: no signal, no hang, no wrong file reported as good, every thread count as the first" \
        test "$bad_runs" -eq 0
done

# ------------------------------------------------------------ malformed audio

# mangle.py LIST: damaged copies of audio files. Each line of LIST is
# "SOURCE OUT EDIT...", an EDIT being cut:N (keep the first N bytes; negative:
# drop the last -N), at:ID:REL:FORMAT:VALUE (VALUE packed with the struct
# FORMAT at REL bytes after the first occurrence of the chunk ID, or after its
# N-th with ID#N; "_" in ID stands for a space), or append:HEX.
cat >mangle.py <<'PY'
import struct, sys
for line in open(sys.argv[1]):
    words = line.split()
    if not words:
        continue
    src, out, edits = words[0], words[1], words[2:]
    data = bytearray(open(src, "rb").read())
    for edit in edits:
        parts = edit.split(":")
        if parts[0] == "cut":
            n = int(parts[1])
            data = data[:n] if n >= 0 else data[:len(data) + n]
        elif parts[0] == "at":
            cid, rel, fmt, value = parts[1].replace("_", " "), int(parts[2]), parts[3], parts[4]
            cid, _, nth = cid.partition("#")
            base = -1
            for _ in range(int(nth or 1)):
                base = data.find(cid.encode("latin-1"), base + 1)
            if base < 0:
                sys.exit("no chunk %r in %s" % (cid, src))
            value = float(value) if fmt.endswith("d") else int(value, 0)
            struct.pack_into(fmt, data, base + rel, value)
        elif parts[0] == "append":
            data += bytes.fromhex(parts[1])
        else:
            sys.exit("unknown edit %r" % edit)
    open(out, "wb").write(data)
PY

wav_size=$(size_of src/a.wav)
# RIFF/WAVE (sox, 16-bit stereo: a 44-byte header). fmt fields after the chunk
# ID: size +4, tag +8, channels +10, rate +12, align +20, bits +22; data size +4.
declare -A edits=(
    [wav_cut_1]="cut:1"           [wav_cut_11]="cut:11"        [wav_cut_12]="cut:12"
    [wav_cut_20]="cut:20"         [wav_cut_35]="cut:35"        [wav_cut_43]="cut:43"
    [wav_cut_44]="cut:44"         [wav_cut_45]="cut:45"        [wav_cut_half]="cut:$((wav_size / 2 + 1))"
    [wav_cut_last]="cut:-1"
    [wav_riff_size_0]="at:RIFF:4:<I:0"                [wav_riff_size_max]="at:RIFF:4:<I:0xFFFFFFFF"
    [wav_fmt_size_0]="at:fmt_:4:<I:0"                 [wav_fmt_size_huge]="at:fmt_:4:<I:0xFFFFFFF0"
    [wav_fmt_size_15]="at:fmt_:4:<I:15"               [wav_fmt_size_odd]="at:fmt_:4:<I:17"
    [wav_tag_unknown]="at:fmt_:8:<H:0x1234"           [wav_tag_extensible_short]="at:fmt_:8:<H:0xFFFE"
    [wav_channels_0]="at:fmt_:10:<H:0"                [wav_channels_255]="at:fmt_:10:<H:255"
    [wav_channels_max]="at:fmt_:10:<H:0xFFFF"         [wav_rate_0]="at:fmt_:12:<I:0"
    [wav_align_0]="at:fmt_:20:<H:0"                   [wav_align_3]="at:fmt_:20:<H:3"
    [wav_bits_0]="at:fmt_:22:<H:0"                    [wav_bits_1]="at:fmt_:22:<H:1"
    [wav_bits_33]="at:fmt_:22:<H:33"                  [wav_bits_64]="at:fmt_:22:<H:64"
    [wav_bits_max]="at:fmt_:22:<H:0xFFFF"             [wav_data_size_0]="at:data:4:<I:0"
    [wav_data_size_max]="at:data:4:<I:0xFFFFFFFF"     [wav_data_size_odd]="at:data:4:<I:12345"
    [wav_data_size_past_end]="at:data:4:<I:$((wav_size * 2))"
    [wav_fmt_id_junk]="at:fmt_:0:<I:0x21212121"
    [wav_zero_chunk_chain]="at:data:0:<I:0x6B6E756A at:junk:4:<I:0 cut:44 append:$(printf '6a756e6b00000000%.0s' {1..64})"
)
# AIFF (sox writes a COMT chunk first). COMM after its ID: size +4, channels
# +8, frames +10, bits +14, rate +16; SSND: size +4, offset +8.
declare -A aiff_edits=(
    [aiff_cut_30]="cut:30"                [aiff_cut_90]="cut:90"        [aiff_cut_last]="cut:-1"
    [aiff_comm_size_0]="at:COMM:4:>I:0"   [aiff_comm_size_huge]="at:COMM:4:>I:0xFFFFFFF0"
    [aiff_channels_0]="at:COMM:8:>H:0"    [aiff_channels_max]="at:COMM:8:>H:0xFFFF"
    [aiff_frames_max]="at:COMM:10:>I:0xFFFFFFFF"
    [aiff_bits_0]="at:COMM:14:>H:0"       [aiff_bits_40]="at:COMM:14:>H:40"
    [aiff_rate_zero]="at:COMM:16:>H:0 at:COMM:18:>I:0 at:COMM:22:>I:0"
    [aiff_rate_huge_exponent]="at:COMM:16:>H:0x7FFF"
    [aiff_ssnd_size_max]="at:SSND:4:>I:0xFFFFFFFF"
    [aiff_ssnd_size_0]="at:SSND:4:>I:0"
    [aiff_ssnd_offset_huge]="at:SSND:8:>I:0x7FFFFFF0"
    [aiff_form_size_0]="at:FORM:4:>I:0"
    [aiff_comt_size_max]="at:COMT:4:>I:0xFFFFFFFF"
)
# Wave64: 16-byte GUID and 8-byte size (counting the 24-byte header) per chunk;
# fmt fields after its ID: size +16, channels +26, bits +38; data size +16.
declare -A w64_edits=(
    [w64_cut_30]="cut:30"                   [w64_cut_100]="cut:100"   [w64_cut_last]="cut:-1"
    [w64_riff_size_0]="at:riff:16:<Q:0"     [w64_fmt_size_0]="at:fmt_:16:<Q:0"
    [w64_fmt_size_1]="at:fmt_:16:<Q:1"      [w64_fmt_size_23]="at:fmt_:16:<Q:23"
    [w64_fmt_size_max]="at:fmt_:16:<Q:0xFFFFFFFFFFFFFFFF"
    [w64_channels_0]="at:fmt_:26:<H:0"      [w64_bits_0]="at:fmt_:38:<H:0"
    [w64_data_size_0]="at:data:16:<Q:0"     [w64_data_size_max]="at:data:16:<Q:0xFFFFFFFFFFFFFFFF"
)
# CAF: 8-byte big-endian chunk sizes; desc after its ID: size +4, rate +12,
# bytes per packet +28, frames per packet +32, channels +36, bits +40.
declare -A caf_edits=(
    [caf_cut_20]="cut:20"                   [caf_cut_60]="cut:60"     [caf_cut_last]="cut:-1"
    [caf_desc_size_0]="at:desc:4:>Q:0"      [caf_desc_size_max]="at:desc:4:>Q:0xFFFFFFFFFFFFFFFF"
    [caf_rate_0]="at:desc:12:>d:0"          [caf_channels_0]="at:desc:36:>I:0"
    [caf_bits_0]="at:desc:40:>I:0"          [caf_bits_64]="at:desc:40:>I:64"
    [caf_bytes_per_packet_0]="at:desc:28:>I:0"  [caf_frames_per_packet_0]="at:desc:32:>I:0"
    [caf_free_size_max]="at:free:4:>Q:0x7FFFFFFFFFFFFFFF"
    [caf_data_size_minus1]="at:data:4:>Q:0xFFFFFFFFFFFFFFFF"
    [caf_data_size_0]="at:data:4:>Q:0"
)

# DSF: fmt fields after its ID: size +4, channel type +20, channels +24, rate
# +28, bits +32, sample count +36, block size per channel +44; data size +4.
declare -A dsf_edits=(
    [dsf_cut_40]="cut:40"                   [dsf_cut_100]="cut:100"   [dsf_cut_last]="cut:-1"
    [dsf_cut_half]="cut:-4000"              [dsf_dsd_size_0]="at:DSD_:4:<Q:0"
    [dsf_fmt_size_0]="at:fmt_:4:<Q:0"       [dsf_fmt_size_max]="at:fmt_:4:<Q:0xFFFFFFFFFFFFFFFF"
    [dsf_channels_0]="at:fmt_:24:<I:0"      [dsf_channels_max]="at:fmt_:24:<I:0xFFFFFFFF"
    [dsf_channel_type_junk]="at:fmt_:20:<I:77"  [dsf_rate_0]="at:fmt_:28:<I:0"
    [dsf_bits_0]="at:fmt_:32:<I:0"          [dsf_bits_8]="at:fmt_:32:<I:8"
    [dsf_samples_max]="at:fmt_:36:<Q:0xFFFFFFFFFFFFFFFF"  [dsf_samples_0]="at:fmt_:36:<Q:0"
    [dsf_block_0]="at:fmt_:44:<I:0"         [dsf_block_1]="at:fmt_:44:<I:1"
    [dsf_block_huge]="at:fmt_:44:<I:0x7FFFFFFF"
    [dsf_data_size_0]="at:data:4:<Q:0"      [dsf_data_size_max]="at:data:4:<Q:0xFFFFFFFFFFFFFFFF"
)
# DSDIFF: 8-byte big-endian chunk sizes; FRM8 size +4, PROP size +4, CHNL
# size +4 and channel count +12, FS rate +12, CMPR type +12, the sample data
# chunk is the third "DSD " (form type, compression type, data).
declare -A dff_edits=(
    [dff_cut_50]="cut:50"                   [dff_cut_120]="cut:120"   [dff_cut_last]="cut:-1"
    [dff_cut_half]="cut:-4000"              [dff_frm8_size_0]="at:FRM8:4:>Q:0"
    [dff_prop_size_0]="at:PROP:4:>Q:0"      [dff_prop_size_max]="at:PROP:4:>Q:0xFFFFFFFFFFFFFFFF"
    [dff_chnl_size_0]="at:CHNL:4:>Q:0"      [dff_channels_0]="at:CHNL:12:>H:0"
    [dff_channels_max]="at:CHNL:12:>H:0xFFFF"   [dff_rate_0]="at:FS__:12:>I:0"
    [dff_compression_junk]="at:CMPR:12:>I:0x44535421"
    [dff_data_size_max]="at:DSD_#3:4:>Q:0xFFFFFFFFFFFFFFFF"  [dff_data_size_odd]="at:DSD_#3:4:>Q:3"
    [dff_data_size_0]="at:DSD_#3:4:>Q:0"
)

if [[ $sets != *" audio "* ]]; then
    say "     $damaged_runs damaged archives tested and extracted"
    finish
fi

accepted=0
refused=0
bad_pack=0
# pack_damaged FILE WHAT: 7z a over the damaged file, alone and after a good
# file in the same solid block.
pack_damaged() {
    local f=$1 what=$2 set
    for set in alone with_good; do
        local list=("$f")
        [[ $set == with_good ]] && list=(src/a.wav "$f")
        rm -rf pk.7z out
        q7z a "${CHAIN[@]}" pk.7z -- "${list[@]}"
        local rc=$?
        if ((rc >= 128 || rc == 255)); then
            complain "7z a over $f ($what), $set: died or hung"
            bad_pack=$((bad_pack + 1))
            continue
        fi
        if ((rc != 0)); then
            refused=$((refused + 1))
            continue
        fi
        accepted=$((accepted + 1))
        if ! q7z x -y -oout pk.7z; then
            complain "7z a accepted $f ($what), $set, but 7z x fails"
            show_log
            bad_pack=$((bad_pack + 1))
            continue
        fi
        local g
        for g in "${list[@]}"; do
            if ! cmp -s "$g" "out/$g"; then
                complain "7z a accepted $f ($what), $set, but $g is restored differently"
                bad_pack=$((bad_pack + 1))
            fi
        done
    done
}

: >mangle.list
for name in "${!edits[@]}"; do echo "src/a.wav bad/$name.wav ${edits[$name]}"; done >>mangle.list
for name in "${!aiff_edits[@]}"; do echo "src/b.aiff bad/$name.aiff ${aiff_edits[$name]}"; done >>mangle.list
for name in "${!w64_edits[@]}"; do echo "src/c.w64 bad/$name.w64 ${w64_edits[$name]}"; done >>mangle.list
for name in "${!caf_edits[@]}"; do echo "src/d.caf bad/$name.caf ${caf_edits[$name]}"; done >>mangle.list
for name in "${!dsf_edits[@]}"; do echo "src/e.dsf bad/$name.dsf ${dsf_edits[$name]}"; done >>mangle.list
for name in "${!dff_edits[@]}"; do echo "src/f.dff bad/$name.dff ${dff_edits[$name]}"; done >>mangle.list
python3 mangle.py mangle.list || die "mangle.py failed"
while read -r source out edit_list; do
    pack_damaged "$out" "$edit_list"
done <mangle.list
total=$(wc -l <mangle.list)
say "     7z a over $total damaged files, alone and after a good one: $accepted accepted, $refused refused"
check "7z a over damaged or cut audio: no signal, no hang, every accepted archive restores byte for byte" \
    test "$bad_pack" -eq 0

say "     $damaged_runs damaged archives tested and extracted"
finish
