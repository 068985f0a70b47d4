#!/usr/bin/env bash
# Set-up, build, then the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build
echo "nothing to run yet"
