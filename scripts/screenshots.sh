#!/usr/bin/env bash
# Pictures of the editor for people to look at (a tool, not a test): the panel
# as it opens, the open preset browser, the save dialog and the side menu
# with About, each through the stand-in host on a private X server with a
# fresh home (tests/isolate.sh), into TREE/screenshots/SCREEN.png.
#
#   scripts/screenshots.sh [TREE]      (default build; built already)
#
# The editor opens a screen at start-up when ZELM_EDITOR_SCREEN names it.
# The account pages' pictures come from the ui_account test.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build}
host=$PWD/$tree/zelm-host
bundle=$PWD/$tree/ZELM.aaxplugin
out=$PWD/$tree/screenshots
if [ ! -x "$host" ] || [ ! -d "$bundle" ]; then
  echo "screenshots.sh: no zelm-host and ZELM.aaxplugin in $tree (build it first: scripts/build.sh $tree)" >&2
  exit 1
fi
mkdir -p "$out"
for screen in panel browser save about; do
  if [ "$screen" = panel ]; then
    unset ZELM_EDITOR_SCREEN
  else
    export ZELM_EDITOR_SCREEN=$screen
  fi
  ZELM_TEST_X=1 QT_QPA_PLATFORM=xcb QSG_RENDER_LOOP=basic LP_NUM_THREADS=2 \
    tests/isolate.sh "$host" editor "$bundle" --screenshot "$out/$screen.png"
  echo "$out/$screen.png"
done
