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
  clang-tidy cppcheck libclang-rt-14-dev clang-format uefitool-cli

stage "format"
"$root/scripts/check-format.sh"

stage "build"
# The preset "default" of CMakePresets.json: no optimisation (the suite's
# verdict does not depend on it, and the build is the largest part of the
# run). The UEFI image has its own flags (-Oz).
(cd "$root" && cmake --preset default >/dev/null)
build_quietly "$root/build-test"

stage "tests"
test_quietly "$root" default "$root/build-test/ctest.log" -j "$jobs"

for extra in "$root"/scripts/test-stages/*.sh; do
  [ -f "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra" "$root"
done

echo
echo "all tests passed"
