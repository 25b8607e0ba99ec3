#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ASSET_AREA_SANITIZE). Boots under QEMU (CTest
# label "firmware") are left to the normal build: the firmware does not run
# the host code these sanitizers watch.
#
# This is also the tree's clang build: every target, clang++ with warnings
# as errors, next to the g++ build of the main test run.
#
# Built with clang at -O0 with line tables: the sanitizers lose nothing
# without optimisation, and this tree builds in about half the time g++
# takes with them. clang links its sanitizer runtime statically into
# executables only, so the driver's shared object (linked with
# --no-undefined) could not resolve it; -shared-libsan puts the runtime in
# one shared library that the tests and every dlopen'ed copy of the driver
# share. The PE32+ image is not instrumented; it runs as shipped, and its
# calls into the instrumented host firmware are checked there.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang lld libclang-rt-14-dev cmake ninja-build
build="$root/build-asan"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"

runtime_dir="$(dirname "$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)")"
link="-shared-libsan -Wl,-rpath,$runtime_dir"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" -DASSET_AREA_SANITIZE=ON >/dev/null
ninja -C "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
  grep -E -B2 -A12 'error:|FAILED:' "$build/build.log" | head -n 200 >&2
  exit 1
}

# Every report is fatal (-fno-sanitize-recover=all), leaks included.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE firmware
