#!/usr/bin/env bash
# Runs the built test suite under load: every test N times (stopping at the
# first failure) with twice as many tests at once as there are cores, beside
# a CPU hog on every core (stress-ng).
#
#   scripts/stress.sh [N] [TREE] [CTEST ARGS...]
#
# N defaults to 10, TREE to build (build-asan for the ASan suite; build it
# first with scripts/test.sh or scripts/build.sh). Further arguments go to
# ctest, e.g. -R 'online|devices'. With ZELM_STRESS_CPUS=0,1 the tests and
# the hog share only those cores (taskset), as on a two-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
tree=${2:-build}
shift $(($# > 2 ? 2 : $#))

if ! command -v stress-ng >/dev/null; then
  echo "stress.sh: stress-ng is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
pin=()
cores=$(nproc)
if [ -n "${ZELM_STRESS_CPUS:-}" ]; then
  pin=(taskset -c "$ZELM_STRESS_CPUS")
  cores=$("${pin[@]}" nproc)
fi

"${pin[@]}" stress-ng --cpu "$cores" --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null' EXIT

start=$SECONDS
status=0
"${pin[@]}" ctest --test-dir "$tree" --output-on-failure --repeat until-fail:"$runs" -j $((2 * cores)) "$@" || status=$?
echo "stress.sh: $runs runs of each test in $tree on $cores cores under load: $([ $status = 0 ] && echo passed || echo FAILED)" \
     "in $((SECONDS - start)) s"
exit $status
