#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, builds the
# host and UEFI builds, runs every test (firmware boots under QEMU
# included), the sanitizer build, the fuzzers for a bounded time and the
# static analysis.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
jobs="$(nproc)"

stage() { echo; echo "=== $* ==="; }

stage "packages"
ensure_packages "${BUILD_PACKAGES[@]}" dmidecode valgrind qemu-system-x86 ovmf mtools dosfstools \
  clang-tidy cppcheck libclang-rt-14-dev clang-format

stage "build"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$root/build"

stage "tests"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

for extra in "$root"/scripts/test-stages/*.sh; do
  [ -f "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra" "$root"
done

echo
echo "all tests passed"
