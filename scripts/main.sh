#!/usr/bin/env bash
# Set-up, build, then the main job: a few seconds of plucked tones rendered
# through the plug-in in the stand-in host with a factory preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/fetch-fonts.sh
./scripts/build.sh build
python3 scripts/demo.py --build build "$@"
