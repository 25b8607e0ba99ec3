#!/usr/bin/env bash
# Boots stock OVMF under QEMU into its built-in UEFI Shell with the asset
# area driver on a FAT disk, and prints the console. startup.nsh loads the
# QEMU platform port (which takes the EAIA from QEMU's fw_cfg file
# opt/asset-area/eaia.bin), then the driver, then runs `smbiosview -t 134`,
# AssetAreaInfo.efi (with -w when asked) and `reset -s`.
#
# A machine is a copy of OVMF's variable store (OVMF_VARS_4M.fd): the port
# keeps the EAIA there, so with --machine DIR two runs are two boots of one
# machine. Reset a machine with --reset (or rm -r DIR); booting it with an
# image whose bytes differ from the one it was made from also starts over.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"

usage() {
  cat <<'USAGE'
usage: scripts/qemu-shell.sh IMAGE.bin|--no-image [options]
  IMAGE.bin                  the EAIA (768 bytes: SER, USR, CON), handed to QEMU as fw_cfg file
                             opt/asset-area/eaia.bin
  --no-image                 boot without an EAIA (the port then publishes no asset device)
  --machine DIR              keep the machine (its variable store) in DIR across runs
  --reset                    with --machine: start DIR over as a new machine
  --wipe                     run AssetAreaInfo.efi -w (list, then signal the wipe event group)
  --skip-identity-checks 0|1 set the machine's setting 0x16D (kept by the machine afterwards)
  --shell-command CMD        one more Shell command before reset -s (repeatable), e.g.
                             "AssetAreaInfo.efi -h" or "dmpstore -guid 7A263406-55D0-4F31-8950-F17A1130C9F3"
  --build DIR                build tree to take the images from (default: build)
  --no-build                 use the images in the build tree as they are
  --timeout SECONDS          give up on a boot after this long (default 60)
  --raw                      print the console as it came, terminal escape sequences included
USAGE
}

image="" no_image=0 machine="" reset=0 wipe=0 skip="" build="$root/build" no_build=0
timeout_s=60 raw=0 extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --no-image) no_image=1 ;;
    --machine) machine="${2:?--machine needs a directory}"; shift ;;
    --reset) reset=1 ;;
    --wipe) wipe=1 ;;
    --skip-identity-checks)
      skip="${2:-}"; shift
      [ "$skip" = 0 ] || [ "$skip" = 1 ] || { echo "--skip-identity-checks takes 0 or 1" >&2; exit 2; } ;;
    --shell-command) extra+=("${2:?--shell-command needs a command}"); shift ;;
    --build) build="${2:?--build needs a directory}"; shift ;;
    --no-build) no_build=1 ;;
    --timeout) timeout_s="${2:?--timeout needs seconds}"; shift ;;
    --raw) raw=1 ;;
    -*) echo "unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [ -z "$image" ] || { echo "one image only" >&2; exit 2; }; image="$1" ;;
  esac
  shift
done
if [ "$no_image" -eq 0 ] && [ -z "$image" ]; then
  usage >&2
  exit 2
fi
if [ -n "$image" ] && [ ! -f "$image" ]; then
  echo "no such file: $image" >&2
  exit 2
fi

ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
port_efi="$build/Platforms/Qemu/AssetAreaQemuPlatform.efi"
driver_efi="$build/AssetAreaDxe/AssetAreaDxe.efi"
app_efi="$build/AssetAreaInfo/AssetAreaInfo.efi"

if [ "$no_build" -eq 0 ]; then
  ensure_packages "${BUILD_PACKAGES[@]}" qemu-system-x86 ovmf mtools dosfstools
  if [ ! -f "$build/build.ninja" ]; then
    mkdir -p "$build"
    build="$(cd "$build" && pwd)"
    (cd "$root" && cmake --preset release -B "$build" >/dev/null)
  fi
  targets=(AssetAreaQemuPlatform AssetAreaDxe AssetAreaInfo)
  build_saying "$build" \
    "qemu-shell.sh: building the QEMU platform port, the driver and AssetAreaInfo.efi in $build ..." \
    "${targets[@]}"
else
  ensure_packages qemu-system-x86 ovmf mtools dosfstools
fi
for f in "$port_efi" "$driver_efi" "$app_efi"; do
  [ -f "$f" ] || { echo "missing $f (build it, or drop --no-build)" >&2; exit 2; }
done
export PATH="$PATH:/usr/sbin:/sbin"

work="$(mktemp -d "${TMPDIR:-/tmp}/qemu-shell.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ -n "$machine" ]; then
  mkdir -p "$machine"
  vars="$machine/OVMF_VARS_4M.fd"
  [ "$reset" -eq 0 ] || rm -f "$vars"
else
  vars="$work/OVMF_VARS_4M.fd"
fi
[ -f "$vars" ] || cp "$ovmf_vars" "$vars"

# The Shell runs startup.nsh from the first FAT file system (fs0:) after a
# 5-second countdown; Shell scripts want CR LF line ends.
{
  echo "fs0:"
  echo "load AssetAreaQemuPlatform.efi"
  echo "load AssetAreaDxe.efi"
  echo "smbiosview -t 134"
  if [ "$wipe" -eq 1 ]; then
    echo "AssetAreaInfo.efi -w"
  else
    echo "AssetAreaInfo.efi"
  fi
  echo "echo \"AssetAreaInfo exit status: %lasterror%\""
  for command in "${extra[@]}"; do
    echo "$command"
  done
  echo "reset -s"
} | sed 's/$/\r/' >"$work/startup.nsh"
disk="$work/disk.img"
mkfs.fat -C -n ASSETAREA "$disk" 2048 >/dev/null
mcopy -i "$disk" "$work/startup.nsh" "$port_efi" "$driver_efi" "$app_efi" ::/

qemu=(qemu-system-x86_64 -nodefaults -machine q35 -accel tcg -m 256 -display none -no-reboot
      -net none -serial stdio
      -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code"
      -drive "if=pflash,format=raw,unit=1,file=$vars"
      -drive "file=$disk,format=raw,if=none,id=d0" -device ide-hd,drive=d0,bus=ide.0)
[ -z "$image" ] || qemu+=(-fw_cfg "name=opt/asset-area/eaia.bin,file=$image")
[ -z "$skip" ] || qemu+=(-fw_cfg "name=opt/asset-area/skip-identity-checks,string=$skip")

# The serial console carries terminal control: a cursor move starts a new
# line, every other escape sequence and CR goes.
clean() {
  if [ "$raw" -eq 1 ]; then
    cat
  else
    perl -pe 'BEGIN { $| = 1 } s/\e\[\d+;\d+H(?=[^\e\r\n])/\n/g; s/\e\[[0-9;=?]*[A-Za-z]//g; s/\r//g'
  fi
}

set +e
timeout --kill-after=5 "$timeout_s" "${qemu[@]}" </dev/null | clean
status=${PIPESTATUS[0]}
set -e
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo >&2
  echo "qemu-shell: the boot did not end within $timeout_s s (timed out)" >&2
  exit 124
fi
exit "$status"
