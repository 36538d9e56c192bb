#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a given time on its corpus.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Targets are the fuzz/*_fuzz.cpp names (all by default). They run side by
# side, one process each, for SECONDS seconds. Seeds come from
# fuzz/corpus/TARGET/ (read only); what the fuzzer adds goes to
# BUILD/fuzz-corpus/TARGET/, and crashing inputs to BUILD/fuzz-artifacts/TARGET/.
# For each target the script prints run time, executions and coverage (cov = edges,
# ft = features) and the verdict; it exits non-zero when a target found anything.
#
# Environment: QUENVAR_FUZZ_BUILD (build folder, default build-fuzz in the
# repository), QUENVAR_FUZZ_JOBS (parallel build jobs, default 6),
# QUENVAR_FUZZ_FLAGS (extra libFuzzer options).
set -u -o pipefail

me=${0##*/}
die() {
    printf '%s: %s\n' "$me" "$*" >&2
    exit 2
}

[[ $# -ge 1 && $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || die "usage: $me SECONDS [TARGET...]"
seconds=$1
shift

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=${QUENVAR_FUZZ_BUILD:-$src/build-fuzz}
jobs=${QUENVAR_FUZZ_JOBS:-6}

command -v clang++ >/dev/null || die "clang++ is not installed (apt-get install clang)"

if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for f in "$src"/fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$f" .cpp)")
    done
fi
for t in "${targets[@]}"; do
    [[ -f $src/fuzz/$t.cpp ]] || die "no fuzz target $t (fuzz/$t.cpp)"
    [[ -d $src/fuzz/corpus/$t ]] || die "no seed corpus fuzz/corpus/$t"
done

echo "== configuring and building the fuzz targets in $build"
mkdir -p "$build" || die "cannot make $build"
cmake -S "$src" -B "$build" -DQUENVAR_FUZZ=ON -DQUENVAR_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; die "cmake configure failed"; }
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1 ||
    { tail -n 60 "$build/build.log" >&2; die "build failed"; }

# Memory a well-behaved run stays within: measured peaks of 430 MB (roundtrip_fuzz,
# made-up files of up to 4096 channels, with the sanitizer's quarantine of freed
# memory) and under 160 MB (the others); the largest single allocation of an
# ordinary input is the 64 MiB sample buffer of 4096 DSD channels. More than
# that is a finding: memory sized from what a header declares.
rss_limit=640
malloc_limit=192
echo "== running ${#targets[@]} target(s) for $seconds s each"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-artifacts/$t"
    # shellcheck disable=SC2086  # extra flags are a word list on purpose
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb="$rss_limit" -malloc_limit_mb="$malloc_limit" \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t/" ${QUENVAR_FUZZ_FLAGS:-} \
        "$build/fuzz-corpus/$t" "$src/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    wait "${pids[$i]}"
    rc=$?
    log=$build/fuzz-$t.log
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
    if ((rc == 0)); then
        verdict=clean
    else
        verdict="FINDING (exit $rc), log $log, artifacts $build/fuzz-artifacts/$t/"
        failed=1
        grep -E 'ERROR: |FUZZ FINDING|SUMMARY:|^ +#[0-9]+ ' "$log" | head -n 25 >&2
    fi
    printf '%-22s time %ss  executions %s (%s/s)  cov %s  ft %s  corpus %s  %s\n' \
        "$t" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$verdict"
done
exit "$failed"
