#!/usr/bin/env bash
# Set-up, build and the whole test suite: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the tests
# labelled "concurrency" under ThreadSanitizer, then a bounded run of the fuzz
# targets.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/fetch-fonts.sh

jobs=${ZELM_JOBS:-$(nproc)}
run_ctest() { ctest --test-dir "$1" --output-on-failure -j "$jobs" "${@:2}"; }

echo "== build (RelWithDebInfo)"
./scripts/build.sh build
run_ctest build

echo "== build (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
./scripts/build.sh build-asan -DZELM_SANITIZE=address -DZELM_BUILD_BENCHMARKS=OFF
run_ctest build-asan -LE gui
# LeakSanitizer's thread tracer itself sometimes crashes at the exit of a
# process with Mesa's render threads ("Tracer caught signal 11", no report of
# ours); a GUI test that fails gets up to two more runs. A leak or a memory
# error of ours fails every run.
run_ctest build-asan -L gui --repeat until-pass:3

echo "== build (TSan, concurrency tests)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp
ZELM_BUILD_TARGET=zelm_concurrency_tests ./scripts/build.sh build-tsan -DZELM_SANITIZE=thread -DZELM_BUILD_BENCHMARKS=OFF
run_ctest build-tsan -L concurrency

echo "== fuzz targets (bounded run)"
./scripts/fuzz.sh
