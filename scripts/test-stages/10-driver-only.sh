#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# A driver-only tree (the preset "driver-only"): the tool and the tests
# switched off, and finding GoogleTest, CLI11, nlohmann-json or fmt made an
# error, so configuring it proves the driver, its depex, its install and the
# firmware test application need none of them. Builds everything that tree
# has and checks the driver's files are there.
#
# It runs no test with a timeout, so the test command runs it beside the
# other stages, at a lower priority (scripts/run-tests.sh):
# test stage: beside
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages cmake ninja-build g++ clang lld
build="$root/build-driver"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"

(cd "$root" && cmake --preset driver-only >/dev/null)
build_quietly "$build" -j "$jobs"
for file in AssetAreaDxe/AssetAreaDxe.efi AssetAreaDxe/AssetAreaDxeDebug.efi AssetAreaDxe/AssetAreaDxe.depex AssetAreaDxe/AssetAreaDxe.so \
  AssetAreaDxe/AssetAreaDxe.ffs AssetAreaDxe/AssetAreaDxe.inf \
  FirmwareTest/AssetAreaFirmwareTestApp.efi; do
  [ -s "$build/$file" ] || { echo "driver-only build has no $file" >&2; exit 1; }
done
prefix="$build/install-check"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" --component AssetAreaDxe >/dev/null
[ -s "$prefix/share/AssetAreaDxe/AssetAreaDxe.efi" ] || {
  echo "driver-only install has no AssetAreaDxe.efi" >&2
  exit 1
}
cmp -s "$root/LICENSE" "$prefix/share/doc/AssetAreaDxe/LICENSE" || {
  echo "driver-only install has no share/doc/AssetAreaDxe/LICENSE" >&2
  exit 1
}
echo "driver-only: AssetAreaDxe.efi, .depex, .ffs, .inf, .so and the firmware test application built, the driver and its licence installed, without GoogleTest, CLI11, nlohmann-json or fmt"
