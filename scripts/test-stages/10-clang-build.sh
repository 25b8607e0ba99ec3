#!/usr/bin/env bash
# The whole tree built with clang++ for the host as well (the default build
# uses g++), warnings as errors as everywhere. Tests run in the other builds.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang lld cmake ninja-build
build="$root/build-clang"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" -j "$jobs"
