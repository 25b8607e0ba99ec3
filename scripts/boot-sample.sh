#!/usr/bin/env bash
# Builds what is needed and boots the shipped driver image in the host
# firmware on a bundled sample EAIA (default: the healthy machine).
# usage: scripts/boot-sample.sh [eaia boot options...] [FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build="$root/build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" eaia AssetAreaDxe AssetAreaDxeHost >/dev/null
exec "$build/Tools/eaia/eaia" boot "$@"
