#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ASSET_AREA_SANITIZE). Boots under QEMU
# (CTest label "firmware") are left to the normal build: the firmware does
# not run the host code these sanitizers watch.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages cmake ninja-build g++
build="$root/build-asan"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DASSET_AREA_SANITIZE=ON >/dev/null
ninja -C "$build" -j "$jobs"

# Every report is fatal (-fno-sanitize-recover=all); leaks too. The driver
# images the host firmware loads and unloads per boot are listed in the
# report by their copy's path, so keep symbolisation on.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE firmware
