#!/usr/bin/env bash
# Runs a test against a private Secret Service: a session bus of its own with
# an unlocked gnome-keyring, without a display (a locked keyring with a
# display would open an unlock dialog and never answer). CTest runs it
# through tests/isolate.sh, which gives it a temporary home.
#   run-with-keyring.sh TEST [ARGS...]
# Exits 77 (skipped) when the tools are missing; everything is stopped after
# ZELM_KEYRING_TIMEOUT seconds (default 60). The test finds the keyring's
# process id in ZELM_KEYRING_PID.
set -u

for tool in dbus-run-session dbus-send gnome-keyring-daemon timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP

timeout --kill-after=5 "${ZELM_KEYRING_TIMEOUT:-60}" dbus-run-session -- bash -c '
    # The unlock password must not be empty, or no login keyring is made.
    printf "zelm-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    ready=0
    for _ in $(seq 1 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q "boolean true"; then
            ready=1
            break
        fi
        sleep 0.05
    done
    if [ "$ready" -ne 1 ]; then
        echo "gnome-keyring did not come up on the session bus"
        kill "$keyring" 2>/dev/null
        exit 1
    fi
    # Tests that stall the keyring (SIGSTOP) find it by this.
    ZELM_KEYRING_PID=$keyring "$@"
    status=$?
    kill "$keyring" 2>/dev/null
    wait "$keyring" 2>/dev/null
    exit "$status"
' run-with-keyring "$@"
status=$?
if [ "$status" -eq 124 ]; then
    echo "keyring test timed out"
fi
exit "$status"
