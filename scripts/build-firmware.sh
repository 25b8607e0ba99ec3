#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds a firmware image with the asset area driver inside: Debian's OVMF
# (OVMF_CODE_4M.fd) with the QEMU platform port and the driver inserted into
# its DXE volume by the firmware-layout tool (AssetAreaFfsGen insert), the
# binary-image route of an integrator who has no firmware source. OVMF's DXE
# dispatcher then starts both at every boot; scripts/qemu-boot.sh boots it.
# With --port smbus: the SMBus machine's station stand-in, the SMBus port and
# the driver (the station's dependency expression puts it right before the
# port).
# With --debug: the DEBUG driver, which reports each decision as a debug
# status code that the ports show on the console.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"

usage() {
  cat <<'USAGE'
usage: scripts/build-firmware.sh [-o DIR] [options]
  -o, --output DIR   where the image is written, named as the stock one (default: BUILD/firmware,
                     with --port smbus BUILD/firmware-smbus), with IMAGE.inputs beside it: what it
                     was made of. An image of the build tree made from the very same inputs is
                     copied rather than inserted again
  --port qemu|smbus  the platform port to put in (default qemu; smbus adds the station stand-in)
  --stock FILE       the firmware image to start from (default: /usr/share/OVMF/OVMF_CODE_4M.fd)
  --build DIR        build tree to take the tool and the .ffs files from (default: build)
  --no-build         use the build tree as it is
  --debug            insert the DEBUG driver (AssetAreaDxeDebug.ffs: it reports each decision as a
                     debug status code, which the port shows on the console); the default output
                     directory gets -debug (BUILD/firmware-debug, BUILD/firmware-smbus-debug)
USAGE
}

output="" stock=/usr/share/OVMF/OVMF_CODE_4M.fd build="$root/build" no_build=0 port=qemu debug=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    -o|--output) need_value "$1" "a directory" "${2:-}"; output="$2"; shift ;;
    --stock) need_value "$1" "a file" "${2:-}"; stock="$2"; shift ;;
    --build) need_value "$1" "a directory" "${2:-}"; build="$2"; shift ;;
    --no-build) no_build=1 ;;
    --debug) debug=1 ;;
    --port)
      need_value "$1" "qemu or smbus" "${2:-}"; port="$2"; shift
      [ "$port" = qemu ] || [ "$port" = smbus ] || usage_error "--port takes qemu or smbus" ;;
    *) usage_error "unknown argument $1" ;;
  esac
  shift
done

# UEFIExtract (uefitool-cli) is what docs/integrating.md has the user check the image with.
ensure_packages ovmf uefitool-cli
[ -f "$stock" ] || { echo "no such firmware image: $stock" >&2; exit 2; }
if [ "$no_build" -eq 0 ]; then
  ensure_packages "${BUILD_PACKAGES[@]}"
  build="$(release_tree "$root" "$build")"
  case "$port" in
    qemu) port_targets=(AssetAreaQemuPlatformFfs) ;;
    smbus) port_targets=(AssetAreaSmbusStationFfs AssetAreaSmbusPlatformFfs) ;;
  esac
  build_saying "$build" \
    "build-firmware.sh: building the $port platform port, the driver and AssetAreaFfsGen in $build ..." \
    AssetAreaFfsGen "${port_targets[@]}" AssetAreaDxeFfs AssetAreaDxeDebugFfs
fi
build="$(cd "$build" && pwd)"
tool="$build/Tools/ffs/AssetAreaFfsGen"
case "$port" in
  qemu) port_files=("$build/Platforms/Qemu/AssetAreaQemuPlatform.ffs") ;;
  smbus) port_files=("$build/Platforms/SmbusStation/AssetAreaSmbusStation.ffs"
                     "$build/Platforms/Smbus/AssetAreaSmbusPlatform.ffs") ;;
esac
driver="$build/AssetAreaDxe/AssetAreaDxe.ffs"
[ "$debug" -eq 0 ] || driver="$build/AssetAreaDxe/AssetAreaDxeDebug.ffs"
for f in "$tool" "${port_files[@]}" "$driver"; do
  [ -f "$f" ] || { echo "missing $f (build it, or drop --no-build)" >&2; exit 2; }
done

if [ -z "$output" ]; then
  output="$build/firmware"
  [ "$port" = qemu ] || output="$build/firmware-$port"
  [ "$debug" -eq 0 ] || output="$output-debug"
fi
mkdir -p "$output"
image="$output/$(basename "$stock")"

# The insert recompresses the DXE volume (seconds of CPU), so an image this
# tree already made from byte-identical inputs (the same tool, stock image
# and files, in the same order) is copied instead, as a build skips a step
# that is up to date. Each image written here keeps what it was made of
# beside it, IMAGE.inputs: the inputs' SHA-256 sums, the image's own, and
# the tool's report. Only an image that still has its recorded sum counts.
inputs="$(sha256sum "$tool" "$stock" "${port_files[@]}" "$driver" | awk '{printf "%s ", $1}')"
for record in "$build"/firmware*/*.inputs "$build"/Tests/LinuxBoot/firmware*/*.inputs; do
  made="${record%.inputs}"
  [ -f "$record" ] && [ -f "$made" ] || continue
  [ "$(sed -n 1p "$record")" = "inputs: $inputs" ] || continue
  [ "$(sed -n 2p "$record")" = "image: $(sha256sum "$made" | awk '{print $1}')" ] || continue
  how="up to date"
  if [ ! "$made" -ef "$image" ]; then
    cp "$made" "$image.tmp" && mv "$image.tmp" "$image"
    cp "$record" "$image.inputs.tmp" && mv "$image.inputs.tmp" "$image.inputs"
    how="the same inputs as $made: copied"
  fi
  echo "$image$(sed -n 's/^report: //p' "$record") ($how)"
  exit 0
done
rm -f "$image.inputs"
report="$("$tool" insert "$stock" "${port_files[@]}" "$driver" -o "$image")"
echo "$report"
{
  echo "inputs: $inputs"
  echo "image: $(sha256sum "$image" | awk '{print $1}')"
  echo "report: ${report#"$image"}"
} >"$image.inputs"
