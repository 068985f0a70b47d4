#!/usr/bin/env bash
# Runs a test inside a private network namespace with only loopback, with a
# D-Bus system bus and an avahi-daemon of its own, so that multicast DNS
# reaches nothing but that namespace:
#
#   mdns-namespace.sh TEST [ARGS...]
#
# The namespace (user, network and mount) hides the machine's /run, so the
# machine's own system bus and any avahi-daemon it runs stay out of reach.
# Exits 77 (skipped) with the reason where this cannot be set up.
set -u

skip() {
  echo "SKIP: $*" >&2
  exit 77
}

if [ "${ZELM_MDNS_NAMESPACE:-}" != 1 ]; then
  for tool in unshare ip dbus-daemon avahi-daemon avahi-publish; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
  unshare -rnm true 2>/dev/null || skip "cannot make a private network namespace (unshare -rnm)"
  ZELM_MDNS_NAMESPACE=1 exec unshare -rnm "$0" "$@"
fi

# Inside the namespace from here on.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT

ip link set lo up || skip "cannot bring loopback up"
# Avahi uses an interface only where multicast is on.
ip link set lo multicast on || skip "cannot switch multicast on for loopback"
[ "$(ip -o link show | grep -vc ': lo:')" = 0 ] || skip "interfaces other than loopback are visible"

work=$(mktemp -d "${TMPDIR:-/tmp}/mdns.XXXXXX")
mount -t tmpfs tmpfs /run || skip "cannot mount a private /run"
mkdir -p /run/avahi-daemon /run/dbus

# Only root is mapped into the user namespace: the avahi user becomes root
# there, so the daemon can own its runtime folder.
sed 's/^avahi:[^:]*:[0-9]*:[0-9]*:/avahi:x:0:0:/' /etc/passwd >"$work/passwd"
sed 's/^avahi:[^:]*:[0-9]*:/avahi:x:0:/' /etc/group >"$work/group"
mount --bind "$work/passwd" /etc/passwd && mount --bind "$work/group" /etc/group ||
  skip "cannot bind the namespace's user list"

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -S "$work/system_bus_socket" ] && break
  sleep 0.05
done
[ -S "$work/system_bus_socket" ] || skip "the private D-Bus did not start: $(tail -n 3 "$work/dbus.log" | tr '\n' ' ')"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"

cat >"$work/avahi.conf" <<CONF
[server]
host-name=zelm-mdns
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  grep -q "Server startup complete" "$work/avahi.log" && break
  kill -0 "${pids[1]}" 2>/dev/null || break
  sleep 0.05
done
grep -q "Server startup complete" "$work/avahi.log" ||
  skip "the private avahi-daemon did not start: $(tail -n 3 "$work/avahi.log" | tr '\n' ' ')"

"$@"
