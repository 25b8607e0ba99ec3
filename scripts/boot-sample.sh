#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds what is needed and boots the shipped driver image in the host
# firmware on a bundled sample EAIA (default: the healthy machine).
# usage: scripts/boot-sample.sh [eaia boot options...] [FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build="$(release_tree "$root" "$root/build")"
targets=(eaia AssetAreaDxe AssetAreaDxeHost)
build_saying "$build" "boot-sample.sh: building the driver (PE32+ and host) and eaia in $build ..." \
  "${targets[@]}"
exec "$build/Tools/eaia/eaia" boot "$@"
