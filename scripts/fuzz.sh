#!/usr/bin/env bash
# Builds the fuzz tree (clang, ASan + UBSan + libFuzzer coverage) and runs
# every fuzz target of fuzz/ from its seed corpus.
#
#   scripts/fuzz.sh                  bounded run of every target (CI: about two
#                                    minutes on 2 cores)
#   scripts/fuzz.sh --long [SECONDS] [TARGET...]
#                                    a long run: each target for SECONDS
#                                    (default 3600) or ZELM_FUZZ_RUNS inputs,
#                                    ZELM_FUZZ_WORKERS targets at a time
#                                    (default 2); logs in build-fuzz/logs
#   scripts/fuzz.sh --build          only build
#
# New inputs go to build-fuzz/corpus/TARGET (the seeds in fuzz/corpus stay as
# they are); a crash or a failed check is saved as
# build-fuzz/artifacts/TARGET/crash-... and fails the script. Reproduce one
# with: build-fuzz/fuzz/fuzz_TARGET build-fuzz/artifacts/TARGET/crash-...
#
# Environment: ZELM_FUZZ_RUNS (bounded runs per target, default 20000),
# ZELM_FUZZ_SECONDS (time cap per target in a bounded run, default 25),
# ZELM_FUZZ_SEED (the bounded run's random seed, default 1: on a clean tree it
# tries the same inputs every time; a long run takes a new seed each time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tree=$root/build-fuzz
targets_all=(host_state patch_json bank_file favorites_file bank_archive mapping_file settings_file companion_frames
             service_record web_answer)

mode=bounded
long_seconds=3600
if [[ ${1:-} == --long ]]; then
    mode=long
    shift
    if [[ ${1:-} =~ ^[0-9]+$ ]]; then long_seconds=$1; shift; fi
elif [[ ${1:-} == --build ]]; then
    mode=build
    shift
fi
targets=("$@")
((${#targets[@]})) || targets=("${targets_all[@]}")

echo "== fuzz tree (clang, ASan + UBSan + libFuzzer)"
CC=clang-14 CXX=clang++-14 ZELM_BUILD_TARGET=zelm_fuzzers ./scripts/build.sh "$tree" \
    -DZELM_WERROR=ON -DZELM_SANITIZE=fuzzer -DZELM_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DZELM_BUILD_BENCHMARKS=OFF
[[ $mode == build ]] && exit 0

# Every target works in a sandbox of its own under TMPDIR, inside the fuzz
# tree: nothing a run writes lands outside it.
scratch=$tree/tmp
mkdir -p "$scratch"
# A target that stopped on a fault leaves its sandbox for inspection; those
# older than a day go.
find "$scratch" -mindepth 1 -maxdepth 1 -name 'zelm-fuzz-*' -mmin +1440 -exec rm -rf {} +
export TMPDIR=$scratch
# Leaks are not checked per input: Qt, which is not instrumented, makes
# one-time allocations that the per-input check reports as leaks. Memory
# that grows from input to input still ends the run at -rss_limit_mb.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0

run_target() {
    local target=$1; shift
    local work=$tree/corpus/$target artifacts=$tree/artifacts/$target
    mkdir -p "$work" "$artifacts"
    "$tree/fuzz/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
        -dict="$root/fuzz/zelm.dict" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 -detect_leaks=0 "$@"
}

# Runs the targets, $1 at a time, each with the further libFuzzer options.
run_all() {
    local parallel=$1; shift
    local logs=$tree/logs running=0 status=0
    mkdir -p "$logs"
    rm -f "$logs"/*.result
    for target in "${targets[@]}"; do
        ( if run_target "$target" "$@" >"$logs/$target.log" 2>&1; then
              echo "fuzz $target: $(grep -o 'number_of_executed_units: [0-9]*' "$logs/$target.log" | grep -o '[0-9]*$') runs, no fault"
              echo passed >"$logs/$target.result"
          else
              echo "fuzz $target: FAILED (log: $logs/$target.log)"; tail -40 "$logs/$target.log"
              echo failed >"$logs/$target.result"; exit 1
          fi ) &
        running=$((running + 1))
        if ((running == parallel)); then
            wait -n || status=1
            running=$((running - 1))
        fi
    done
    while ((running > 0)); do
        wait -n || status=1
        running=$((running - 1))
    done
    # One closing line for the whole run.
    echo "fuzz: $(cat "$logs"/*.result 2>/dev/null | grep -c '^passed') passed, $(cat "$logs"/*.result 2>/dev/null | grep -c '^failed') failed"
    return $status
}

status=0
if [[ $mode == bounded ]]; then
    run_all 2 -runs="${ZELM_FUZZ_RUNS:-20000}" -max_total_time="${ZELM_FUZZ_SECONDS:-25}" -seed="${ZELM_FUZZ_SEED:-1}" || status=1
else
    run_all "${ZELM_FUZZ_WORKERS:-2}" -runs="${ZELM_FUZZ_RUNS:--1}" -max_total_time="$long_seconds" || status=1
fi
exit $status
