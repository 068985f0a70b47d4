#!/usr/bin/env bash
# Runs one test in a private home: HOME, the XDG folders and TMPDIR point at
# a fresh temporary folder that is removed afterwards.
#
# With ZELM_TEST_X=1 the test also gets an X server of its own (Xvfb picks a
# free display and reports it through -displayfd). Tests running side by side
# on one server take the input focus from each other's windows, and a window
# without focus loses its key presses.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zelm-test.XXXXXX")
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home/Documents" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

if [ "${ZELM_TEST_X:-}" = 1 ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 400); do
    grep -qx '[0-9]\+' "$root/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -qx '[0-9]\+' "$root/display" 2>/dev/null; then
    echo "isolate.sh: the private X server did not start:" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(cat "$root/display")"
fi

export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
export TMPDIR="$root/tmp"
export ZELM_TEST_ROOT="$root"
"$@"
