#!/usr/bin/env bash
# Writes a screenshot of one editor screen through the stand-in host:
#   screenshot.sh HOST BUNDLE OUT.png SCREEN
# SCREEN is "panel" (the editor as it opens), "browser", "save", "about" or "profile";
# the editor opens it at start-up when ZELM_EDITOR_SCREEN names it.
set -euo pipefail
host=$1 bundle=$2 out=$3 screen=$4
mkdir -p "$(dirname "$out")"
# Pictures only: the editor's leaks are the plug-in tests' business, and the
# leak checker's thread tracer can crash among the GL driver's many threads
# when the machine is busy.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
rm -f "$out"
if [ "$screen" = "panel" ]; then
  unset ZELM_EDITOR_SCREEN
else
  export ZELM_EDITOR_SCREEN=$screen
fi
"$host" editor "$bundle" --screenshot "$out"
# A picture of the whole editor is never tiny.
size=$(stat -c %s "$out")
if [ "$size" -lt 10000 ]; then
  echo "screenshot.sh: $out is only $size bytes" >&2
  exit 1
fi
