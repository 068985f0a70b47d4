#!/usr/bin/env bash
# Set-up, build and the whole test suite: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the tests
# labelled "concurrency" under ThreadSanitizer, then a bounded run of the fuzz
# targets. A warning in the project's own code fails the build. No test runs
# again on the strength of a failure alone. After each run the skipped tests
# are listed; in CI (CI=true) a skipped test that needs what CI provides (an
# X server, JACK, a keyring, a network or mount namespace) fails the run
# (scripts/ctest-skips.py keeps that list).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/fetch-fonts.sh

echo "== source layout (clang-format)"
./scripts/check-format.sh

jobs=${ZELM_JOBS:-$(nproc)}
# run_ctest TREE STAGE [CTEST ARGS...]: the JUnit report goes to TREE/ctest-STAGE.xml.
run_ctest() {
  local tree=$1 report=$PWD/$1/ctest-$2.xml
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" --output-junit "$report" "${@:3}" || return
  python3 scripts/ctest-skips.py "$tree" "$report"
}

echo "== build (RelWithDebInfo)"
./scripts/build.sh build -DZELM_WERROR=ON
run_ctest build all

echo "== build (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
./scripts/build.sh build-asan -DZELM_WERROR=ON -DZELM_SANITIZE=address -DZELM_BUILD_BENCHMARKS=OFF
run_ctest build-asan non-gui -LE gui
# LeakSanitizer's thread tracer itself can crash at the exit of a process
# ("Tracer caught signal 11") when GCC's runtime misreads the size of a
# library's dynamic TLS block (our own module has none; see
# engine/transport.cmake; the GL driver's threads remain). A GUI test whose
# own checks all passed and whose only fault is that crash runs again, up to
# twice; any other failure (a leak, a memory error, a failed check) fails at
# once. A test that starts the stand-in host prints the host's errors when
# the same crash was the host's one fault, and ends with 1 without failing a
# check (tests/support/LeakTracerCrash.h), so it runs again too. The first
# run's report lists the skipped tests.
run_gui_asan() {
  local report selection=(-L gui) retry
  for attempt in 1 2 3; do
    report=$PWD/build-asan/ctest-gui-$attempt.xml
    if ctest --test-dir build-asan --output-on-failure -j "$jobs" "${selection[@]}" \
        --test-output-size-failed 10000000 --output-junit "$report"; then
      python3 scripts/ctest-skips.py build-asan "$PWD/build-asan/ctest-gui-1.xml"
      return
    fi
    retry=$(python3 scripts/lsan-tracer-crashes.py "$report") || return 1
    [ "$attempt" = 3 ] && return 1
    echo "== again, after LeakSanitizer's tracer crashed: $(echo "$retry" | tr '\n' ' ')"
    selection=(-R "^($(echo "$retry" | paste -sd '|'))\$")
  done
}
run_gui_asan

echo "== build (TSan, concurrency tests)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp
ZELM_BUILD_TARGET=zelm_concurrency_tests ./scripts/build.sh build-tsan -DZELM_WERROR=ON -DZELM_SANITIZE=thread -DZELM_BUILD_BENCHMARKS=OFF
run_ctest build-tsan concurrency -L concurrency

echo "== fuzz targets (bounded run)"
./scripts/fuzz.sh
