#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The installed eaia works from its install prefix alone: install everything
# into a temporary prefix, move the prefix elsewhere, hide the build and
# source trees (an empty tmpfs over each, in a private mount namespace) and
# boot installed samples with the installed tool.
#   InstalledTool.sh BUILD_DIR SOURCE_DIR VERSION [--no-insert]
# --no-insert (the sanitizer tree): the installed AssetAreaFfsGen is not run
# on a stock image; FirmwareImage.BuiltImageUnderUefiExtract runs the same
# insert there (the same two files, of which the installed ones are copies,
# into the same stock image), and the release tree runs it installed.
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
version="$3"
insert="${4:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/asset-area-install.XXXXXX")"
case "$work/" in # the prefix must stay visible when the trees are hidden
  "$build"/* | "$source_dir"/*)
    rmdir "$work"
    work="$(mktemp -d /tmp/asset-area-install.XXXXXX)"
    ;;
esac
trap 'rm -rf "$work"' EXIT
# What `cmake --install --prefix` runs, refusing any destination outside the prefix.
cmake -DCMAKE_INSTALL_PREFIX="$work/first" -DCMAKE_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION=ON \
  -P "$build/cmake_install.cmake" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  exit 1
}
# A copy of the prefix somewhere else, the original gone.
cp -a "$work/first" "$work/prefix"
rm -rf "$work/first"
prefix="$work/prefix"

cat >"$work/checks.sh" <<'CHECKS'
set -euo pipefail
prefix="$1" version="$2" hidden="$3" insert="$4"
eaia="$prefix/bin/eaia"
share="$prefix/share/AssetAreaDxe"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { # expect NAME TEXT OUTPUT: TEXT is a part of one line of OUTPUT
  grep -q -F -- "$2" <<<"$3" || fail "$1: no '$2' in:"$'\n'"$3"
}
expect_line() { # expect_line NAME LINE OUTPUT: LINE is a whole line of OUTPUT
  grep -q -x -F -- "$2" <<<"$3" || fail "$1: no line '$2' in:"$'\n'"$3"
}

for dir in $hidden; do
  [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ] || fail "$dir is still visible"
done

out="$("$eaia" --version)" || fail "eaia --version exited $?"
expect_line --version "eaia $version" "$out"
expect_line --version "boots: $share/AssetAreaDxe.efi" "$out"
expect --version "host build (--image host): $prefix/lib" "$out"
grep -q "(missing)" <<<"$out" && fail "--version names a missing file: $out"

# Boot reports name files relative to the working directory.
cd "$work_dir"
rel_prefix="${prefix#"$work_dir"/}" rel_share="${share#"$work_dir"/}"
out="$("$eaia" boot "$share/samples/healthy.bin")" || fail "boot of healthy.bin exited $?"
expect "boot healthy.bin" "with $rel_share/AssetAreaDxe.efi (efi)" "$out"
expect "boot healthy.bin" "POST errors: none" "$out"

# Without a file: the installed healthy sample; with --image host: the installed .so.
out="$("$eaia" boot --image host)" || fail "boot --image host exited $?"
expect "boot --image host" "Boot of $rel_share/samples/healthy.bin with $rel_prefix/lib/" "$out"
expect "boot --image host" "POST errors: none" "$out"

for scenario in "$share"/samples/*.boot.json; do
  "$eaia" boot --scenario "$scenario" >/dev/null || fail "scenario $scenario exited $?"
done
echo "installed eaia boots from $prefix alone (hidden: ${hidden:-nothing})"

# The installed firmware-layout tool puts the installed .ffs files into a
# stock image, its --help and man page installed beside it.
ffs_gen="$prefix/bin/AssetAreaFfsGen"
out="$("$ffs_gen" --help)" || fail "AssetAreaFfsGen --help exited $?"
expect "AssetAreaFfsGen --help" "AssetAreaFfsGen insert IMAGE.fd A.ffs... [--replace] -o OUT.fd" "$out"
out="$(man -l -P cat "$prefix/share/man/man1/AssetAreaFfsGen.1" 2>&1)" || fail "man AssetAreaFfsGen: $out"
expect "man AssetAreaFfsGen" "AssetAreaFfsGen insert IMAGE.fd A.ffs... [--replace] -o OUT.fd" "$out"
if [ "$insert" = --no-insert ]; then
  echo "the installed AssetAreaFfsGen insert is left out (--no-insert)"
  exit 0
fi
out="$("$ffs_gen" insert /usr/share/OVMF/OVMF_CODE_4M.fd "$share/Qemu/AssetAreaQemuPlatform.ffs" \
  "$share/AssetAreaDxe.ffs" -o "$work_dir/inserted.fd")" || fail "the installed AssetAreaFfsGen insert exited $?"
expect "AssetAreaFfsGen insert" "2 file(s) in volume 7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1" "$out"
echo "installed AssetAreaFfsGen inserts the installed port and driver"
CHECKS

hide="$build $source_dir"
run_hidden() { # mount an empty tmpfs over each hidden tree, then run the checks
  local mounts=""
  for dir in $hide; do
    mounts+="mount -t tmpfs none '$dir' && "
  done
  "$@" sh -c "${mounts}work_dir='$work' bash '$work/checks.sh' '$prefix' '$version' '$hide' '$insert'"
}
if unshare --mount --propagation private true 2>/dev/null; then
  run_hidden unshare --mount --propagation private
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  run_hidden unshare --user --map-root-user --mount
else
  # No mount namespace here: the moved prefix still proves the relative lookup,
  # and --version shows the tool names only files under it.
  echo "no mount namespace available: the build tree stays reachable" >&2
  work_dir="$work" bash "$work/checks.sh" "$prefix" "$version" "" "$insert"
fi

# The component eaia alone is a tool whose defaults work: its default boot
# runs the installed driver image on the installed sample. It is installed
# stripped, its debug information beside it under lib/debug.
alone="$work/eaia-only"
cmake --install "$build" --prefix "$alone" --component eaia >"$work/install-eaia.log" 2>&1 || {
  cat "$work/install-eaia.log" >&2
  exit 1
}
out="$("$alone/bin/eaia" boot)" || { echo "FAIL: eaia of the eaia component alone: boot exited $?" >&2; exit 1; }
grep -q -F "POST errors: none" <<<"$out" || { echo "FAIL: boot of the eaia component: $out" >&2; exit 1; }
if readelf -S "$alone/bin/eaia" | grep -q '\.debug_info'; then
  echo "FAIL: the installed eaia is not stripped" >&2
  exit 1
fi
[ -s "$alone/lib/debug/bin/eaia.debug" ] || { echo "FAIL: no lib/debug/bin/eaia.debug" >&2; exit 1; }
readelf -S "$alone/bin/eaia" | grep -q '\.gnu_debuglink' || {
  echo "FAIL: the installed eaia does not name its debug file" >&2
  exit 1
}
echo "the eaia component alone boots its defaults; bin/eaia is stripped ($(stat -c %s "$alone/bin/eaia") bytes)"

# Every install component carries the licence, the source's text, where a
# Debian-style install looks for it. The components are the build's own, so
# a new one without the licence fails here.
components="$(grep -rhoE 'CMAKE_INSTALL_COMPONENT STREQUAL "[^"]+"' --include=cmake_install.cmake "$build" |
  cut -d'"' -f2 | sort -u)"
[ -n "$components" ] || { echo "FAIL: no install components in $build" >&2; exit 1; }
for component in $components; do
  one="$work/component-$component"
  cmake --install "$build" --prefix "$one" --component "$component" >"$work/install-$component.log" 2>&1 || {
    cat "$work/install-$component.log" >&2
    exit 1
  }
  cmp -s "$source_dir/LICENSE" "$one/share/doc/$component/LICENSE" || {
    echo "FAIL: the component $component does not install LICENSE as share/doc/$component/LICENSE" >&2
    exit 1
  }
done
echo "every component installs share/doc/<component>/LICENSE:" $components
