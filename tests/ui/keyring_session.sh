#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with an unlocked keyring
# (gnome-keyring's Secret Service), so that the account token can be stored
# as in a desktop session:  keyring_session.sh COMMAND [ARGS...]
# The unlock password must not be empty: an empty one creates no keyring.
set -euo pipefail
exec dbus-run-session -- bash -c '
  printf "%s" zelm-test | gnome-keyring-daemon --unlock --components=secrets -d >/dev/null
  exec "$@"' keyring-session "$@"
