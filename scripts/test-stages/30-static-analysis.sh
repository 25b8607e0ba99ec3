#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck (suppressions with reasons
# in .cppcheck-suppressions) over the driver and the host firmware. Any
# finding fails the stage.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang clang-tidy cppcheck cmake ninja-build python3
build="$root/build-clang"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"
dirs=(AssetAreaCore AssetAreaDxe HostFirmware)

# The compile database of the clang host build; configuring also generates
# the headers the sources include.
# Precompiled headers are off: clang-tidy reads the compile database without
# building, and a command that includes a .pch nobody built cannot be checked.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null

cd "$root"
status=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Prints the clang-tidy findings of a log that clang-tidy-suppressions.txt
# does not list; fails when any is left (a compile error always is).
report_findings() {
  python3 - "$1" "$root" "$root/scripts/test-stages/clang-tidy-suppressions.txt" <<'PY'
import os, re, sys
log, root, listing = sys.argv[1:4]
allowed = set()
for line in open(listing):
    line = line.split("#", 1)[0].split()
    if len(line) == 2:
        allowed.add((line[0], line[1]))
diag = re.compile(r"^(.*?):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")
seen, left = set(), 0
for line in open(log, errors="replace"):
    line = line.rstrip("\n")
    # A file clang-tidy could not process at all, whatever the reason.
    if line.startswith("Error while processing") or (line.startswith("error:") and "[" in line):
        print(line)
        left += 1
        continue
    m = diag.match(line)
    if not m:
        continue
    path = os.path.relpath(os.path.realpath(m.group(1)), root)
    check = m.group(6).split(",")[0]
    if (path, check) in allowed and not check.startswith("clang-diagnostic"):
        continue
    key = (path, m.group(2), m.group(3), check)
    if key in seen:
        continue  # a header reached from several files
    seen.add(key)
    left += 1
    print(f"{path}:{m.group(2)}:{m.group(3)}: {m.group(5)} [{check}]")
sys.exit(1 if left else 0)
PY
}

# Host build: every translation unit of the analysed folders that the
# compile database knows.
python3 - "$build/compile_commands.json" "$root" "${dirs[@]}" >"$log.files" <<'PY'
import json, os, sys
db, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in dirs and path not in seen:
        seen.add(path)
        print(path)
PY
echo "clang-tidy (host): $(wc -l <"$log.files") files"
xargs -a "$log.files" -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>&1 || true
rm -f "$log.files"
report_findings "$log" || status=1

# UEFI build: the driver as the image compiles it, with the C runtime pieces
# every image links (cmake/*.cpp) and the non-ELF branches that exist only there.
uefi_flags=(--target=x86_64-unknown-windows -std=c++20 -ffreestanding -nostdlibinc
            -fno-exceptions -fno-rtti -fshort-wchar -I"$root/UefiInclude" -I"$root/Include" -I"$root/AssetAreaCore"
            -I"$root/AssetAreaDxe" -I"$build/generated")
mapfile -t driver_sources < <(ls AssetAreaCore/*.cpp AssetAreaDxe/*.cpp cmake/*.cpp 2>/dev/null)
echo "clang-tidy (UEFI target): ${#driver_sources[@]} files"
# readability-duplicate-include is left to the host run: clang-tidy 14 under
# the target's Microsoft extensions flags the include after any header of
# one include root that reaches a guarded header of the other root.
printf '%s\n' "${driver_sources[@]}" |
  xargs -P "$jobs" -I{} clang-tidy --quiet --checks=-readability-duplicate-include {} -- \
    "${uefi_flags[@]}" >"$log" 2>&1 || true
report_findings "$log" || status=1

existing=()
for d in "${dirs[@]}"; do
  [ -d "$d" ] && existing+=("$d")
done
echo "cppcheck: ${existing[*]}"
if ! cppcheck --enable=warning,style,performance,portability --std=c++20 --language=c++ \
    --inline-suppr --suppressions-list="$root/.cppcheck-suppressions" --error-exitcode=1 -q \
    -j "$jobs" -D__x86_64__ -I UefiInclude -I Include -I AssetAreaCore -I AssetAreaDxe -I HostFirmware \
    -I "$build/generated" "${existing[@]}" $(ls cmake/*.cpp 2>/dev/null); then
  status=1
fi

if [ "$status" -ne 0 ]; then
  echo "static analysis found problems (above)" >&2
fi
exit "$status"
