# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by scripts/qemu-boot.sh (after deps.sh): the guest kernels, each fetched once into
# the cache with apt-get download and unpacked there.
# - cloud: the kernel linux-image-cloud-amd64 depends on (no I2C at all);
# - generic: the kernel linux-image-amd64 depends on (about 70 MB to fetch),
#   for the SMBus machine: I2C built in, and the three modules a guest loads
#   to reach q35's SMBus from user space (i2c-smbus, i2c-i801, i2c-dev) kept
#   beside it.

# The modules of the generic kernel the guest loads, in their load order,
# and where the package keeps each (under lib/modules/VERSION/kernel/).
guest_i2c_modules=(i2c-smbus i2c-i801 i2c-dev)
declare -A guest_i2c_module_paths=([i2c-smbus]=drivers/i2c/i2c-smbus.ko
  [i2c-i801]=drivers/i2c/busses/i2c-i801.ko [i2c-dev]=drivers/i2c/i2c-dev.ko)

# Sets guest_kernel (the vmlinuz) and guest_modules (the directory of the
# modules; empty for the cloud kernel), fetching the kernel when the cache
# has none.
# usage: fetch_guest_kernel CACHE cloud|generic
fetch_guest_kernel() {
  local cache="$1" kind="$2" meta dir
  case "$kind" in
    cloud) meta=linux-image-cloud-amd64 dir="$cache" ;;
    generic) meta=linux-image-amd64 dir="$cache/generic" ;;
    *) echo "fetch_guest_kernel: no kernel kind $kind" >&2; return 2 ;;
  esac
  mkdir -p "$dir"
  guest_modules=""
  [ "$kind" = cloud ] || guest_modules="$dir/modules"
  guest_kernel="$(ls "$dir"/vmlinuz-* 2>/dev/null | head -n 1 || true)"
  if [ -n "$guest_kernel" ] && { [ -z "$guest_modules" ] || [ -f "$guest_modules/i2c-dev.ko" ]; }; then
    return 0
  fi
  local package unpack
  unpack="$(cd "$(mktemp -d "$dir/unpack.XXXXXX")" && pwd)"
  # apt-cache and apt-get download each read the package lists; with the
  # package cache off (as in Debian's container images) each read costs
  # about 0.8 CPU seconds. A cache of this fetch's own lets the second read
  # take it (about 0.2); apt makes it anew when the lists change.
  local apt_cache=(-o "Dir::Cache::pkgcache=$unpack/pkgcache.bin" -o "Dir::Cache::srcpkgcache=")
  package="$(apt-cache "${apt_cache[@]}" depends "$meta" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)"
  if [ -z "$package" ]; then
    apt_get_waiting "$(mktemp "${TMPDIR:-/tmp}/asset-area-apt.XXXXXX")" update || true
    package="$(apt-cache "${apt_cache[@]}" depends "$meta" | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)"
  fi
  [ -n "$package" ] || { echo "qemu-boot: no package behind $meta" >&2; rm -rf "$unpack"; return 1; }
  echo "qemu-boot.sh: downloading the guest kernel ($package) into $dir ..." >&2
  (cd "$unpack" && apt-get "${apt_cache[@]}" download "$package" >/dev/null 2>"$unpack/download.log") || {
    cat "$unpack/download.log" >&2
    rm -rf "$unpack"
    return 1
  }
  # Only the kernel and the modules the guest loads come out of the package,
  # named exactly, so that tar stops reading once it has them: the generic
  # kernel's package holds about 400 MB of modules, which dpkg-deb -x would
  # decompress and write out whole for three of them. One decompression
  # thread, so that no other runs on ahead of what tar reads. (tar's early
  # end may stop dpkg-deb by a broken pipe; whatever is missing is refused.)
  local version="${package#linux-image-}" module
  local members=("./boot/vmlinuz-$version")
  if [ -n "$guest_modules" ]; then
    for module in "${guest_i2c_modules[@]}"; do
      members+=("./lib/modules/$version/kernel/${guest_i2c_module_paths[$module]}")
    done
  fi
  mkdir -p "$unpack/root"
  { dpkg-deb --threads-max=1 --fsys-tarfile "$unpack"/*.deb 2>"$unpack/dpkg-deb.log" || true; } |
    tar -x -C "$unpack/root" --occurrence=1 "${members[@]}" || {
    cat "$unpack/dpkg-deb.log" >&2
    echo "qemu-boot: $package lacks what the guest needs (${members[*]})" >&2
    rm -rf "$unpack"
    return 1
  }
  local found path
  found="$(ls "$unpack"/root/boot/vmlinuz-* | head -n 1)"
  if [ -n "$guest_modules" ]; then
    mkdir -p "$unpack/modules"
    for module in "${guest_i2c_modules[@]}"; do
      path="$(find "$unpack/root/lib/modules" -name "$module.ko" | head -n 1)"
      [ -n "$path" ] || { echo "qemu-boot: $package has no $module.ko" >&2; rm -rf "$unpack"; return 1; }
      cp "$path" "$unpack/modules/"
    done
    rm -rf "$guest_modules"
    mv "$unpack/modules" "$guest_modules"
  fi
  mv "$found" "$dir/"
  rm -rf "$unpack"
  guest_kernel="$dir/$(basename "$found")"
}

# The lines of the guest's /init that load the SMBus adapter's modules
# (copied to /modules of the initramfs) and run `eaia device read` and
# `eaia device check` on its bus, then print the image read (od, 16 bytes a
# line) and `eaia smbios --image` of it.
guest_device_init() {
  sed "s/^for module in MODULES;/for module in ${guest_i2c_modules[*]};/" <<'INIT'
/bin/busybox mount -t devtmpfs devtmpfs /dev
for module in MODULES; do
  /bin/busybox insmod "/modules/$module.ko" || echo "guest: insmod $module failed"
done
bus=""
for adapter in /sys/class/i2c-dev/i2c-*; do
  case "$(cat "$adapter/name" 2>/dev/null)" in
    "SMBus I801 adapter"*) bus="/dev/$(/bin/busybox basename "$adapter")" ;;
  esac
done
echo "guest: SMBus adapter: ${bus:-none}"
echo "guest: eaia device read $bus -o /device.bin"
/usr/bin/eaia device read "$bus" -o /device.bin
echo "guest: eaia device read exit status: $?"
echo "guest: eaia device check $bus"
/usr/bin/eaia device check "$bus"
echo "guest: eaia device check exit status: $?"
if [ -f /device.bin ]; then
  echo "guest: device image"
  /bin/busybox od -An -tx1 -v /device.bin
  echo "guest: eaia smbios --image /device.bin"
  /usr/bin/eaia smbios --image /device.bin
  echo "guest: eaia smbios --image /device.bin exit status: $?"
fi
INIT
}
