#!/usr/bin/env bash
# Runs one test in a private home: HOME, the XDG folders and TMPDIR point at
# a fresh temporary folder that is removed afterwards.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zelm-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home/Documents" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
export TMPDIR="$root/tmp"
export ZELM_TEST_ROOT="$root"
"$@"
