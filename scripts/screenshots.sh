#!/usr/bin/env bash
# Pictures of the editor for people to look at (a tool, not a test): the panel
# as it opens, the open preset browser, the save dialog and the side menu
# with About, each through the stand-in host on a private X server with a
# fresh home (tests/isolate.sh), into TREE/screenshots/SCREEN.png.
#
#   scripts/screenshots.sh [TREE]      (default build; built already)
#
# Each screen is opened the way a user opens it: the host clicks at points of
# the editor (--click) and takes the picture once the editor has drawn. The
# points are the controls' centres in the editor's 800 x 450 layout. The
# account pages' pictures come from the ui_account test.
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
declare -A clicks=(
  [panel]=""
  [browser]="--click 300,33"              # the top bar's PATCH field
  [save]="--click 578,24"                 # the top bar's save icon
  [about]="--click 24,24 --click 92,71"   # the menu button, then ABOUT
)
for screen in panel browser save about; do
  # shellcheck disable=SC2086 # the clicks are separate words
  ZELM_TEST_X=1 QT_QPA_PLATFORM=xcb QSG_RENDER_LOOP=basic LP_NUM_THREADS=2 \
    tests/isolate.sh "$host" editor "$bundle" ${clicks[$screen]} --screenshot "$out/$screen.png"
  echo "$out/$screen.png"
done
