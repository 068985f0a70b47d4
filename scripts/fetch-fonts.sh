#!/usr/bin/env bash
# Fetches the editor's Oswald font files, which Debian does not package, from
# the npm registry into .cache/fonts/ at the repository root (git-ignored).
# Does nothing when they are already there. Roboto and Open Sans come from
# the Debian packages fonts-roboto-unhinted and fonts-open-sans.
set -euo pipefail
cd "$(dirname "$0")/.."

package="@expo-google-fonts/oswald"
version="0.4.2"
# The package archive of that version, as published.
sha256="0cc1d71781b4a5c6c0e6f8b346a71e3f898529e5343ffe34911f98232af2e78c"
cache=".cache/fonts"
# Archive path inside the package -> file name the build copies from.
declare -A files=(
  ["package/400Regular/Oswald_400Regular.ttf"]="Oswald-Regular.ttf"
  ["package/300Light/Oswald_300Light.ttf"]="Oswald-Light.ttf"
  ["package/LICENSE_FONT"]="Oswald-OFL.txt"
)

missing=0
for target in "${files[@]}"; do
  [ -s "$cache/$target" ] || missing=1
done
if [ "$missing" -eq 0 ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "fetch-fonts: npm is missing (package nodejs, see scripts/setup.sh)" >&2
  exit 1
fi

mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$package@$version" >/dev/null)
archive=$(ls "$work"/*.tgz)
if ! echo "$sha256  $archive" | sha256sum --check --status; then
  echo "fetch-fonts: $package@$version does not match its recorded checksum" >&2
  exit 1
fi
tar -xzf "$archive" -C "$work"
for source in "${!files[@]}"; do
  if [ ! -s "$work/$source" ]; then
    echo "fetch-fonts: $source is missing from $package@$version" >&2
    exit 1
  fi
  # Copied under a temporary name first, so an interrupted run leaves no
  # half-written font behind.
  cp "$work/$source" "$cache/${files[$source]}.part"
  mv "$cache/${files[$source]}.part" "$cache/${files[$source]}"
done
echo "fetch-fonts: Oswald fonts in $cache"
