#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds what is needed and boots the shipped driver image in the host
# firmware on a bundled sample EAIA (default: the healthy machine).
# usage: scripts/boot-sample.sh [eaia boot options...] [FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build="$root/build"
targets=(eaia AssetAreaDxe AssetAreaDxeHost)
if [ ! -f "$build/build.ninja" ]; then
  echo "boot-sample.sh: configuring $build (first run)" >&2
  (cd "$root" && cmake --preset release >/dev/null)
fi
build_saying "$build" "boot-sample.sh: building the driver (PE32+ and host) and eaia in $build ..." \
  "${targets[@]}"
exec "$build/Tools/eaia/eaia" boot "$@"
