#!/usr/bin/env bash
# Installs the Debian packages the project needs (only the missing ones).
# Safe to run again; does nothing when everything is present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config python3 git
  # Qt 5.15 and the QML modules the editor imports
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev
  libqt5svg5 libqt5svg5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
  qml-module-qtquick-layouts qml-module-qtquick-dialogs qml-module-qtgraphicaleffects
  qml-module-qttest qml-module-qt-labs-settings
  # devices, sync, credential store, files
  librtmidi-dev librtaudio-dev ableton-link-dev libasio-dev
  # companion-app discovery (DNS-SD on Avahi); the daemon and tools for its namespace test
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils
  qtkeychain-qt5-dev libsecret-1-0 libsecret-tools gnome-keyring dbus dbus-x11
  libsndfile1-dev zlib1g-dev libssl-dev libglib2.0-dev libx11-dev
  libpng-dev libxcb1-dev libxcomposite-dev
  # real pointer and key events for the end-to-end editor test (XTest), and a
  # minimal window manager it also runs under
  libxtst-dev evilwm
  libfftw3-dev
  # the fixed-capacity lock-free queues between threads (Boost.Lockfree, header-only)
  libboost-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the open chorus the render benchmark compares with (LADSPA, and its header and applyplugin)
  tap-plugins ladspa-sdk
  xvfb x11-utils xauth libgl1-mesa-dri mesa-utils-bin jackd2 libjack-jackd2-dev iproute2 util-linux
  # the web API stand-in of the online tests: a certificate made at test time
  openssl
  # a CPU hog on every core for running the suite under load (scripts/stress.sh)
  stress-ng
  # the layout check of the C++ sources (scripts/check-format.sh)
  clang-format-14
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # fonts and data the editor ships
  fonts-roboto-unhinted fonts-open-sans iso-codes
  # fetching the one font that is not in Debian
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
