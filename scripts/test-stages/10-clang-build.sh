#!/usr/bin/env bash
# The whole tree built with clang++ for the host as well (the default build
# uses g++), warnings as errors as everywhere. Only the compilers' verdict
# matters here, so the tree is built without optimisation or debug
# information (clang's warnings do not depend on either); tests run in the
# other builds. 30-static-analysis.sh uses this tree's compile database.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang lld cmake ninja-build
build="$root/build-clang"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
  grep -E -B2 -A12 'error:|FAILED:' "$build/build.log" | head -n 200 >&2
  exit 1
}
echo "clang++ build of the whole tree: no warnings"
