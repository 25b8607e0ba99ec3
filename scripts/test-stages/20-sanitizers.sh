#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ASSET_AREA_SANITIZE). Boots under QEMU (CTest
# labels "firmware", "shell" and "linux") are left to the normal build: the
# firmware does not run the host code these sanitizers watch; so are the
# scripts' own tests (Scripts.*: shell scripts against fakes, cmake
# configuring a tree), which run none of it either. Quiet unless a test fails.
#
# This is also the tree's clang build: every target, clang++ with warnings
# as errors, next to the g++ build of the main test run. The runners of the
# boots and of the scripts' tests left out above are compiled for their
# warnings only (clang -fsyntax-only, with their own flags, as errors) and
# not linked, and the firmware only those boots use (the broken ports, the
# SMBus and DEBUG machines' images) is left to the release tree, which
# builds it with the same UEFI compiler and flags and fails on any warning
# (ASSET_AREA_BOOT_RUNNERS=OFF in the preset, Tests/CMakeLists.txt).
#
# Built with clang at -O0 with line tables (the preset "sanitizers"): the
# sanitizers lose nothing without optimisation, and this tree builds in
# about half the time g++ takes with them. The sanitizer runtime is one
# shared library that the tests and every dlopen'ed copy of the driver
# share (CMakeLists.txt says why). The PE32+ image is not instrumented; it
# runs as shipped, and its calls into the instrumented host firmware are
# checked there.
#
# With --build-only (after the root) it configures and builds the tree and
# stops: the test command builds it beside the other stages, at a lower
# priority, and runs the tests later (scripts/run-tests.sh):
# test stage: build first
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang lld libclang-rt-14-dev cmake ninja-build
build="$root/build-asan"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"

(cd "$root" && cmake --preset sanitizers >/dev/null)
build_quietly "$build" -j "$jobs"
if [ "${2:-}" = --build-only ]; then
  echo "build-asan/ (preset sanitizers): built"
  exit 0
fi

# The test preset "sanitizers": every report is fatal
# (-fno-sanitize-recover=all, ASAN_OPTIONS and UBSAN_OPTIONS there), leaks
# included; the QEMU boots and the scripts' tests left out.
test_quietly "$root" sanitizers "$build/ctest.log" -j "$jobs"
