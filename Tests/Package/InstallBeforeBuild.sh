#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# `cmake --install` of a tree that is configured but not fully built stops
# before it writes anything and says what to build: a fresh driver-only tree
# with no file built, then with only the driver image there (the half-built
# state the scripts leave in build/, which used to install just the .efi and
# the .depex), for one component and for all.
#   InstallBeforeBuild.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
tree="$work/tree"
cmake -S "$source_dir" -B "$tree" -G Ninja -DASSET_AREA_TOOLS=OFF -DASSET_AREA_TESTS=OFF \
  >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}

failures=0
expect_refused() { # NAME MISSING-FILE NOT-LISTED-FILE CMAKE-INSTALL-ARGS...
  local name="$1" missing="$2" present="$3"
  shift 3
  local prefix="$work/prefix-$name"
  if cmake --install "$tree" --prefix "$prefix" "$@" >"$work/$name.log" 2>&1; then
    echo "$name: the install succeeded" >&2
    failures=$((failures + 1))
  fi
  if [ -e "$prefix" ]; then
    echo "$name: the install wrote into the prefix:" >&2
    find "$prefix" >&2
    failures=$((failures + 1))
  fi
  for text in "nothing installed" "$missing" "cmake --build $tree"; do
    if ! grep -qF -- "$text" "$work/$name.log"; then
      echo "$name: the message does not say '$text':" >&2
      cat "$work/$name.log" >&2
      failures=$((failures + 1))
    fi
  done
  if [ -n "$present" ] && grep -qF -- "$present " "$work/$name.log"; then
    echo "$name: the message lists $present, which is built" >&2
    failures=$((failures + 1))
  fi
}

expect_refused nothing-built "$tree/AssetAreaDxe/AssetAreaDxe.efi" "" --component AssetAreaDxe
expect_refused package-nothing-built "$tree/AssetAreaDxe/AssetAreaDxeDebug.efi" "" \
  --component AssetAreaPkg
# Only the image: the firmware file and the depex are missing.
: >"$tree/AssetAreaDxe/AssetAreaDxe.efi"
expect_refused only-the-image "$tree/AssetAreaDxe/AssetAreaDxe.ffs" \
  "$tree/AssetAreaDxe/AssetAreaDxe.efi" --component AssetAreaDxe
expect_refused everything "$tree/AssetAreaInfo/AssetAreaInfo.efi" \
  "$tree/AssetAreaDxe/AssetAreaDxe.efi"
# Every component the tree declares (each installs built files): a new one
# that does not declare them with asset_area_install_needs fails here.
components=$(grep -rhoE 'CMAKE_INSTALL_COMPONENT STREQUAL "[A-Za-z0-9_]+"' \
  --include=cmake_install.cmake "$tree" | sed -E 's/.*"(.*)"/\1/' | sort -u)
[ -n "$components" ] || { echo "no install component found in $tree" >&2; exit 1; }
for component in $components; do
  expect_refused "component-$component" "(component $component)" "" --component "$component"
done
[ "$failures" -eq 0 ] || exit 1
echo "install before the build: refused, nothing written, the missing files and the build command named"
