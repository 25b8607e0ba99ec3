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
ninja -C "$root/build-test" >"$root/build-test/build.log" 2>&1 || {
  grep -E -B2 -A12 'error:|FAILED:' "$root/build-test/build.log" | head -n 200 >&2
  exit 1
}

stage "tests"
log="$root/build-test/ctest.log"
if ! (cd "$root" && ctest --preset default -j "$jobs") >"$log" 2>&1; then
  grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+:.* Passed)' "$log" >&2
  exit 1
fi
grep -E 'tests passed|Total Test time' "$log"

for extra in "$root"/scripts/test-stages/*.sh; do
  [ -f "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra" "$root"
done

echo
echo "all tests passed"
