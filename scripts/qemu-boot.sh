#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots a firmware image with the asset area driver inside (scripts/build-firmware.sh)
# straight into a Linux guest: QEMU's direct kernel boot, no Shell and no disk.
# OVMF's DXE dispatcher starts the QEMU platform port and the driver by their
# dependency expressions, its boot manager signals ReadyToBoot and starts the
# kernel. The guest (Debian's cloud kernel and a small initramfs of
# busybox-static, the host's dmidecode and the installed eaia) prints
# `dmidecode -t 134` and `eaia smbios --image /eaia.bin` (read from
# /sys/firmware/dmi/tables), then powers off. Prints the serial console,
# then judges the guest's own checks: a boot whose eaia check fails (the
# machine did not publish what the image says) fails, and says why.
# With --port smbus the image holds the SMBus machine's station stand-in,
# the SMBus port and the driver (scripts/build-firmware.sh --port smbus):
# the station programs the blank EEPROMs from opt/asset-area/eaia.bin, then
# the port and the driver start. Its guest runs Debian's generic kernel
# (the cloud kernel has no I2C), loads i2c-smbus, i2c-i801 and i2c-dev, and
# runs `eaia device read` (the image it read is printed, od -tx1) and `eaia
# device check` on q35's SMBus, then `eaia smbios --image` on that image.
#
# A machine is a copy of OVMF's variable store, as for scripts/qemu-shell.sh:
# with --machine DIR two runs are two boots of one machine; a run with an
# image other than the one the machine was made from (DIR/eaia.bin) resets it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"

usage() {
  cat <<'USAGE'
usage: scripts/qemu-boot.sh IMAGE.bin|--no-image [options]
  IMAGE.bin                  the EAIA (768 bytes: SER, USR, CON), handed to QEMU as fw_cfg file
                             opt/asset-area/eaia.bin and to the guest as /eaia.bin
  --no-image                 boot without an EAIA (the port then publishes no asset device)
  --firmware FILE            the flash image (default: BUILD/firmware/OVMF_CODE_4M.fd, with --port
                             smbus BUILD/firmware-smbus/OVMF_CODE_4M.fd, built by
                             scripts/build-firmware.sh when missing); /usr/share/OVMF/OVMF_CODE_4M.fd
                             boots stock OVMF, without the driver. A 4 MiB flash's code image
                             boots with OVMF_VARS_4M.fd, a 2 MiB one's (OVMF_CODE.fd) with
                             OVMF_VARS.fd; an image of code and variables in one file is refused
  --machine DIR              keep the machine (its variable store) in DIR across runs
  --reset                    with --machine: start DIR over as a new machine
  --end-of-manufacturing     hand the port fw_cfg file opt/asset-area/end-of-manufacturing: it
                             signals the wipe event group once before ReadyToBoot (the QEMU
                             stand-in for the manufacturing station)
  --wipe-at-exit-boot-services
                             hand the port fw_cfg file opt/asset-area/wipe-at-exit-boot-services:
                             it signals the group again at ExitBootServices, after ReadyToBoot
  --skip-identity-checks 0|1 set the machine's setting 0x16D (kept by the machine afterwards)
  --fw-cfg NAME=FILE         one more fw_cfg file opt/NAME (repeatable)
  --build DIR                build tree to take eaia from (default: build)
  --no-build                 use the build tree as it is
  --guest-cache DIR          where the guest kernels are kept (default: BUILD/linux-guest; the
                             generic kernel of --port smbus and its I2C modules in DIR/generic)
  --prepare-guest            only fetch the guest kernel into the cache (no image, no boot); with
                             --port smbus the generic one
  --timeout SECONDS          give up on a boot after this long (default 90)
  --raw                      print the console as it came, terminal escape sequences included
  --port qemu|smbus          the platform port inside the default firmware image: qemu (the EAIA
                             in a variable, the default) or smbus (q35's SMBus EEPROMs, programmed
                             at every power-on by the station stand-in)
  --smbus-missing-area SER|USR|CON
                             with --port smbus: the fault switch (fw_cfg file
                             opt/asset-area/smbus-missing-area) points that area at an address where
                             no device answers
Exit status: 0 when the guest ran its checks, they passed and it powered off; 1 when the boot
ran but the guest's dmidecode or eaia check failed or the guest did not reach its end (the
reason follows the console); 2 for a usage error, an image that is not 768 bytes or a firmware
image no variable store goes with; 124 when the boot did not end in time.
USAGE
}

. "$root/scripts/qemu-options.sh"
timeout_s=90 eom=0 ebs=0 cache="" fw_cfg=() prepare=0
script_option() {
  case "$1" in
    --end-of-manufacturing) eom=1 ;;
    --wipe-at-exit-boot-services) ebs=1 ;;
    --fw-cfg)
      case "${2:-}" in
        ?*=?*) fw_cfg+=("$2") ;;
        *) usage_error "--fw-cfg takes NAME=FILE" ;;
      esac
      taken=2 ;;
    --guest-cache) need_value "$1" "a directory" "${2:-}"; cache="$2"; taken=2 ;;
    --prepare-guest) prepare=1 ;;
    *) return 1 ;;
  esac
}
parse_qemu_options "$@"
[ "$prepare" -eq 1 ] || require_image
# The EAIA is checked before anything boots: QEMU would hand the port any file.
[ -z "$image" ] || check_eaia_image "${0##*/}" "$image"

ensure_packages qemu-system-x86 ovmf busybox-static dmidecode cpio
# Refused before anything is built: a firmware image no variable store goes with.
[ -z "$firmware" ] || firmware_store qemu-boot.sh "$firmware" >/dev/null
if [ "$no_build" -eq 0 ]; then
  ensure_packages "${BUILD_PACKAGES[@]}"
  build="$(release_tree "$root" "$build")"
  # What the guest's installed eaia (component eaia) is made of.
  build_saying "$build" "qemu-boot.sh: building eaia in $build ..." \
    eaia AssetAreaDxeHost AssetAreaDxe EaiaManPages
fi
build="$(cd "$build" && pwd)"
if [ "$prepare" -eq 0 ] && [ -z "$firmware" ]; then
  firmware_dir="$build/firmware"
  [ "$port" = qemu ] || firmware_dir="$build/firmware-$port"
  firmware="$firmware_dir/OVMF_CODE_4M.fd"
  if [ ! -f "$firmware" ] && [ "$no_build" -eq 0 ]; then
    "$root/scripts/build-firmware.sh" --build "$build" --port "$port" -o "$firmware_dir" >&2
  fi
fi
[ "$prepare" -eq 1 ] || [ -f "$firmware" ] || { echo "no such firmware image: $firmware" >&2; exit 2; }
[ "$prepare" -eq 1 ] || [ -x "$build/Tools/eaia/eaia" ] || { echo "missing $build/Tools/eaia/eaia (build it, or drop --no-build)" >&2; exit 2; }
cache="${cache:-$build/linux-guest}"
mkdir -p "$cache"
export PATH="$PATH:/usr/sbin:/sbin"

# The guest kernel (scripts/linux-guest.sh): the cloud kernel, or for the
# SMBus machine the generic one with its I2C modules.
. "$root/scripts/linux-guest.sh"
guest_kind=cloud
[ "$port" != smbus ] || guest_kind=generic
fetch_guest_kernel "$cache" "$guest_kind"
kernel="$guest_kernel"
if [ "$prepare" -eq 1 ]; then
  echo "guest kernel: $kernel"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qemu-boot.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The initramfs: busybox, dmidecode, the installed eaia and the shared
# libraries both need (ldd), the EAIA as /eaia.bin and an /init.
initrd_root="$work/initrd"
mkdir -p "$initrd_root"/{bin,sbin,proc,sys,dev,usr/bin}
cp /bin/busybox "$initrd_root/bin/busybox"
ln -s busybox "$initrd_root/bin/sh"
# Stripped: a smaller initramfs is less for the firmware to hand over and
# for the kernel to unpack.
cmake --install "$build" --prefix "$work/prefix" --component eaia --strip >/dev/null
cp "$work/prefix/bin/eaia" "$initrd_root/usr/bin/eaia"
cp "$(command -v dmidecode)" "$initrd_root/sbin/dmidecode"
for binary in "$initrd_root/usr/bin/eaia" "$initrd_root/sbin/dmidecode"; do
  for library in $(ldd "$binary" | grep -o '/[^ ]*'); do
    mkdir -p "$initrd_root$(dirname "$library")"
    cp -L "$library" "$initrd_root$library"
  done
done
[ -z "$image" ] || cp "$image" "$initrd_root/eaia.bin"
if [ -n "$guest_modules" ]; then
  mkdir -p "$initrd_root/modules"
  cp "$guest_modules"/*.ko "$initrd_root/modules/"
fi
{
  cat <<'INIT'
#!/bin/sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
INIT
  # The SMBus machine: eaia reads the EAIA from the EEPROMs themselves.
  [ -z "$guest_modules" ] || guest_device_init
  cat <<'INIT'
echo "guest: dmidecode -t 134"
/sbin/dmidecode -t 134
echo "guest: dmidecode exit status: $?"
if [ -f /eaia.bin ]; then
  echo "guest: eaia smbios --image /eaia.bin"
  /usr/bin/eaia smbios --image /eaia.bin
  echo "guest: eaia exit status: $?"
fi
echo "guest: powering off"
/bin/busybox poweroff -f
INIT
} >"$initrd_root/init"
chmod +x "$initrd_root/init"
(cd "$initrd_root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"

store="$(firmware_store qemu-boot.sh "$firmware")" || exit 2
vars="$(machine_store qemu-boot.sh "$machine" "$image" "$reset" "$work" "$store")"

# The guest needs little: 256 MiB hold the kernel and the initramfs, and the
# kernel's self-tests of its crypto algorithms (which nothing here uses) are
# skipped, a good part of its start-up under TCG.
qemu=(qemu-system-x86_64 -nodefaults -machine q35 -accel tcg -m 256 -display none -no-reboot
      -net none -serial stdio
      -drive "if=pflash,format=raw,unit=0,readonly=on,file=$firmware"
      -drive "if=pflash,format=raw,unit=1,file=$vars"
      -kernel "$kernel" -initrd "$work/initrd.cpio"
      -append "console=ttyS0 quiet panic=-1 cryptomgr.notests")
[ -z "$image" ] || qemu+=(-fw_cfg "name=opt/asset-area/eaia.bin,file=$image")
[ -z "$skip" ] || qemu+=(-fw_cfg "name=opt/asset-area/skip-identity-checks,string=$skip")
[ "$eom" -eq 0 ] || qemu+=(-fw_cfg "name=opt/asset-area/end-of-manufacturing,string=1")
[ "$ebs" -eq 0 ] || qemu+=(-fw_cfg "name=opt/asset-area/wipe-at-exit-boot-services,string=1")
add_port_fw_cfg
for entry in "${fw_cfg[@]}"; do
  qemu+=(-fw_cfg "name=opt/${entry%%=*},file=${entry#*=}")
done

# The serial console carries terminal control: a cursor move starts a new
# line, every other escape sequence and CR goes.
clean_text() {
  perl -pe 'BEGIN { $| = 1 } s/\e\[\d+;\d+H(?=[^\e\r\n])/\n/g; s/\e\[[0-9;=?]*[A-Za-z]//g; s/\r//g'
}
clean() {
  if [ "$raw" -eq 1 ]; then
    cat
  else
    clean_text
  fi
}

console="$work/console.raw"
set +e
trap - ERR # QEMU's status and the guest's checks are judged below
timeout --kill-after=5 "$timeout_s" "${qemu[@]}" </dev/null | tee "$console" | clean
status=${PIPESTATUS[0]}
set -e
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo >&2
  echo "qemu-boot.sh: the boot did not end within $timeout_s s (timed out)" >&2
  exit 124
fi
if [ "$status" -ne 0 ]; then
  echo "qemu-boot.sh: QEMU exited with status $status" >&2
  exit "$status"
fi

# The guest's own lines say how its checks went. A guest that panics
# powers the machine off too (panic=-1, -no-reboot), so the last line counts.
lines="$work/console.txt"
clean_text <"$console" >"$lines"
failed() {
  echo "qemu-boot.sh: $1" >&2
  exit 1
}
grep -q '^guest: powering off' "$lines" ||
  failed "the guest did not reach its end (no \"guest: powering off\"; see the console above)"
dmidecode_status="$(sed -n '/^guest: dmidecode exit status: /{s///;p;q}' "$lines")"
[ "$dmidecode_status" = 0 ] ||
  failed "the guest's dmidecode -t 134 exited ${dmidecode_status:-without a status line}"
if [ -n "$image" ]; then
  eaia_status="$(sed -n '/^guest: eaia exit status: /{s///;p;q}' "$lines")"
  if [ "$eaia_status" != 0 ]; then
    verdict="$(grep -m1 '^Image /eaia.bin: ' "$lines" || true)"
    failed "the guest's check failed: eaia smbios --image /eaia.bin exited ${eaia_status:-without a status line}${verdict:+: $verdict}"
  fi
fi
