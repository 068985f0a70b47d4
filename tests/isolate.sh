#!/usr/bin/env bash
# Runs one test in a private home: HOME, the XDG folders and TMPDIR point at
# a fresh temporary folder that is removed afterwards.
#
# With ZELM_TEST_X=1 the test also gets an X server of its own (Xvfb picks a
# free display and reports it through -displayfd). Tests running side by side
# on one server take the input focus from each other's windows, and a window
# without focus loses its key presses.
#
# With ZELM_TEST_JACK=1 the test gets a JACK server of its own with the dummy
# driver (a unique server name in JACK_DEFAULT_SERVER), stopped by its PID
# afterwards. Where none can start, ZELM_JACK_UNAVAILABLE holds the reason and
# the test is expected to skip itself with that message. The server must live
# as long as the test: a test it left early fails, with the server's log. Its
# client time-out is long, so a loaded machine slows clients down instead of
# refusing them.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zelm-test.XXXXXX")
xvfb=
jackd_pid=
cleanup() {
  [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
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
# No session bus: a test never reaches the desktop's D-Bus, nor starts one of
# its own through X11 autolaunch (which can wake a keyring that asks to be
# unlocked), so the credential store fails at once. Tests that need a keyring
# make a session of their own (dbus-run-session), which sets this anew.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-session-bus"

if [ "${ZELM_TEST_JACK:-}" = 1 ]; then
  export JACK_DEFAULT_SERVER="zelm-test-$$"
  export JACK_NO_AUDIO_RESERVATION=1
  if ! command -v jackd >/dev/null; then
    export ZELM_JACK_UNAVAILABLE="jackd is not installed"
  else
    jackd --no-realtime -t 20000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 512 >"$root/jackd.log" 2>&1 &
    jackd_pid=$!
    if ! timeout 60 jack_wait -w >/dev/null 2>&1 || ! kill -0 "$jackd_pid" 2>/dev/null; then
      export ZELM_JACK_UNAVAILABLE="the JACK dummy server did not start: $(tail -n 3 "$root/jackd.log" | tr '\n' ' ')"
      kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
      jackd_pid=
    fi
  fi
fi
"$@"
status=$?
if [ -n "$jackd_pid" ] && ! kill -0 "$jackd_pid" 2>/dev/null; then
  echo "isolate.sh: the test's JACK server $JACK_DEFAULT_SERVER ended before the test did:" >&2
  cat "$root/jackd.log" >&2
  jackd_pid=
  [ "$status" = 0 ] && status=1
fi
exit "$status"
