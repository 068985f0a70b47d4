#!/usr/bin/env bash
# Runs one test in a private home: HOME, the XDG folders and TMPDIR point at
# a fresh temporary folder that is removed afterwards.
#
# With ZELM_TEST_X=1 the test also gets an X server of its own (Xvfb picks a
# free display and reports it through -displayfd). Tests running side by side
# on one server take the input focus from each other's windows, and a window
# without focus loses its key presses. The number is the server's own while it
# runs: it reports the first number whose abstract socket it could bind, and
# no other server can bind that name until it exits. The server runs with
# -noreset: by default it resets when its last client disconnects, and a
# client that connects while that reset is pending (a test that closes one
# connection and opens the next at once, or a host started right after the
# previous one ended) is dropped before its connection is set up, so its
# XOpenDisplay fails. Before the test starts, a client must reach the server;
# a server that does not answer fails the test with its log.
#
# With ZELM_TEST_WM=1 as well, a window manager (evilwm, a minimal one)
# manages that server's windows before the test starts: the test begins once
# it has announced itself on the root window (_NET_SUPPORTING_WM_CHECK), and
# it is stopped by its PID afterwards. Without evilwm the test is skipped.
#
# With ZELM_TEST_JACK=1 the test gets a JACK server of its own with the dummy
# driver (a unique server name in JACK_DEFAULT_SERVER), stopped by its PID
# afterwards. The server must live as long as the test: a test it left early
# fails, with the server's log. Its client time-out is long, so a loaded
# machine slows clients down instead of refusing them.
#
# Exit code 77 tells CTest that the test was skipped (SKIP_RETURN_CODE): this
# script skips a test, without running it, when what it asks for is missing:
# Xvfb is not installed, jackd is not installed or its server did not start,
# or ZELM_JACK_UNAVAILABLE (set by the caller) declares JACK unavailable. An
# X server that is installed but does not start fails the test. A test exits
# 77 itself only where it says so (ZELM_TEST_SKIPS_ITSELF=1); any other test
# that ends with 77 (QtTest's count of failed checks, say) has failed.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zelm-test.XXXXXX")
xvfb=
wm=
jackd_pid=
cleanup() {
  [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home/Documents" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

skip() {
  echo "SKIP: $*" >&2
  exit 77
}

if [ "${ZELM_TEST_X:-}" = 1 ]; then
  command -v Xvfb >/dev/null || skip "Xvfb is not installed (package xvfb)"
  command -v xdpyinfo >/dev/null || skip "xdpyinfo is not installed (package x11-utils)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$root/display" >"$root/xvfb.log" 2>&1 &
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
  # The server listens before it reports its number: one connection answers.
  if ! xdpyinfo >"$root/xdpyinfo.log" 2>&1; then
    echo "isolate.sh: the private X server $DISPLAY does not answer a client:" >&2
    cat "$root/xdpyinfo.log" "$root/xvfb.log" >&2
    exit 1
  fi
  if [ "${ZELM_TEST_WM:-}" = 1 ]; then
    command -v evilwm >/dev/null || skip "evilwm is not installed (package evilwm)"
    command -v xprop >/dev/null || skip "xprop is not installed (package x11-utils)"
    # The server has only its built-in fonts; evilwm asks for one by name.
    evilwm -fn fixed >"$root/wm.log" 2>&1 &
    wm=$!
    managed=
    for _ in $(seq 1 400); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        managed=1
        break
      fi
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.05
    done
    if [ -z "$managed" ]; then
      echo "isolate.sh: the window manager did not start on $DISPLAY:" >&2
      cat "$root/wm.log" >&2
      exit 1
    fi
  fi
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
  [ -z "${ZELM_JACK_UNAVAILABLE:-}" ] || skip "JACK is declared unavailable: $ZELM_JACK_UNAVAILABLE"
  command -v jackd >/dev/null || skip "jackd is not installed (package jackd2)"
  export JACK_DEFAULT_SERVER="zelm-test-$$"
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -t 20000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 512 >"$root/jackd.log" 2>&1 &
  jackd_pid=$!
  # A server on a loaded machine can take long to come up, and refuses a
  # client now and then while it does: ask again until it answers.
  ready=
  deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ] && kill -0 "$jackd_pid" 2>/dev/null; do
    if [ "$(timeout 30 jack_wait -c 2>/dev/null)" = running ]; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    reason=$(tail -n 3 "$root/jackd.log" | tr '\n' ' ')
    kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    jackd_pid=
    skip "the JACK dummy server did not start: $reason"
  fi
fi
"$@"
status=$?
if [ "$status" = 77 ] && [ "${ZELM_TEST_SKIPS_ITSELF:-}" != 1 ]; then
  echo "isolate.sh: the test ended with exit code 77, which marks a skip only for a test that skips itself; it failed" >&2
  status=1
fi
if [ -n "$jackd_pid" ] && ! kill -0 "$jackd_pid" 2>/dev/null; then
  echo "isolate.sh: the test's JACK server $JACK_DEFAULT_SERVER ended before the test did:" >&2
  cat "$root/jackd.log" >&2
  jackd_pid=
  [ "$status" = 0 ] && status=1
fi
exit "$status"
