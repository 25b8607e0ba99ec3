#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# clang-tidy (checks in .clang-tidy) over the driver and the host firmware as
# the host build compiles them, and over every source of every UEFI image
# (the driver, the firmware test application, whatever images the tree
# adds) as the UEFI build compiles them; cppcheck (suppressions with reasons
# in .cppcheck-suppressions) over the driver and the host firmware. Both
# compile databases come from the preset "static-analysis", so every file is
# checked with its build's own flags (the host sources of one set of flags
# in one translation unit, below). Any finding fails the stage.
#
# It runs no test with a timeout, so the test command runs it beside the
# other stages, at a lower priority (scripts/run-tests.sh):
# test stage: beside
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang clang-tidy cppcheck cmake ninja-build python3
build="$root/build-clang"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"
dirs=(AssetAreaCore AssetAreaDxe HostFirmware)

# The compile databases of the clang host build and of the UEFI build
# (uefi/compile_commands.json); configuring also generates the headers the
# sources include. Precompiled headers are off: clang-tidy reads the compile
# database without building, and a command that includes a .pch nobody
# built cannot be checked.
(cd "$root" && cmake --preset static-analysis >/dev/null)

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
    # A combined unit (combine_database) includes sources by design.
    if check == "bugprone-suspicious-include" and re.search(r"/tidy-[a-z]+/combined-[0-9]+\.cpp$", m.group(1)):
        continue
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

# Writes a compile database with the first command of each source (from DB,
# only sources under the top-level folders given, all when none are) to
# OUT/compile_commands.json and prints the sources. A target built as unity
# sources (HostFirmware) has its sources listed one by one, with the flags
# of their unity source.
unique_database() {
  python3 - "$1" "$2" "$root" "${@:3}" <<'PY'
import json, os, re, sys
db, out, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

def sources(entry):
    """The entry, or for a unity build's source (CMake's Unity/unity_*.cxx,
    which includes a target's sources) one entry per source it includes,
    with the same flags."""
    path = os.path.join(entry["directory"], entry["file"])
    if not re.search(r"/Unity/unity_[^/]*\.(c|cxx)$", path):
        return [entry]
    out = []
    for line in open(path):
        m = re.match(r'\s*#include\s+"([^"]+)"', line)
        if not m:
            continue
        one = dict(entry, file=m.group(1))
        if "command" in one:
            one["command"] = one["command"].replace(entry["file"], m.group(1))
        else:
            one["arguments"] = [m.group(1) if a == entry["file"] else a for a in one["arguments"]]
        out.append(one)
    return out

seen, kept = set(), []
for entry in (one for whole in json.load(open(db)) for one in sources(whole)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if (not dirs or rel.split(os.sep)[0] in dirs) and path not in seen:
        seen.add(path)
        kept.append(entry)
        print(path)
os.makedirs(out, exist_ok=True)
json.dump(kept, open(os.path.join(out, "compile_commands.json"), "w"), indent=1)
PY
}

# Rewrites the compile database in DIR (unique_database's) so that the
# sources compiled with the same flags in the same folder are one
# translation unit, DIR/combined-N.cpp, which includes them one after
# another (DIR/combined-N.sources lists them); the database of the sources
# one by one moves to DIR/single/. Prints the units: combined ones and the
# sources left alone.
combine_database() {
  python3 - "$1" <<'PY'
import json, os, shlex, sys
out = sys.argv[1]
entries = json.load(open(os.path.join(out, "compile_commands.json")))
os.makedirs(os.path.join(out, "single"), exist_ok=True)
json.dump(entries, open(os.path.join(out, "single", "compile_commands.json"), "w"), indent=1)
groups = {}
for entry in entries:
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    flags, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c" and os.path.realpath(os.path.join(entry["directory"], word)) != path:
            flags.append(word)
    groups.setdefault((entry["directory"], tuple(flags)), []).append(path)
kept = []
for (directory, flags), paths in groups.items():
    if len(paths) == 1:
        kept.append({"directory": directory, "arguments": list(flags) + ["-c", paths[0]], "file": paths[0]})
        print(paths[0])
        continue
    unit = os.path.join(out, f"combined-{len(kept)}.cpp")
    with open(unit, "w") as f:
        f.write("// The sources below, analysed as one translation unit.\n")
        f.writelines(f'#include "{path}"\n' for path in paths)
    with open(unit[:-4] + ".sources", "w") as f:
        f.writelines(path + "\n" for path in paths)
    kept.append({"directory": directory, "arguments": list(flags) + ["-c", unit], "file": unit})
    print(unit)
json.dump(kept, open(os.path.join(out, "compile_commands.json"), "w"), indent=1)
PY
}

# Runs clang-tidy (the options after the units file) on each unit of FILES
# with the database of DIR, -P $jobs, and writes its output to DIR/logs/.
# usage: tidy_each DIR FILES OPTION...
tidy_each() {
  local dir="$1" files="$2"
  shift 2
  mkdir -p "$dir/logs"
  xargs -a "$files" -P "$jobs" -I '{}' sh -c \
    'unit="$1"; shift; clang-tidy -p "$0" --quiet "$@" "$unit" >"$0/logs/$(printf %s "$unit" | tr / _).log" 2>&1 || true' \
    "$dir" '{}' "$@"
}

# Host build: every translation unit of the analysed folders. The sources
# compiled with the same flags are analysed as one translation unit that
# includes them (combine_database): the headers they share, the C++ library
# and fmt above all, are parsed and matched once instead of once per source
# (most of the time of each host firmware source). Where a combined unit
# does not compile (two sources' file-local names collide), its sources are
# analysed one by one.
unique_database "$build/compile_commands.json" "$build/tidy-host" "${dirs[@]}" >"$log.files"
echo "clang-tidy (host): $(wc -l <"$log.files") files"
rm -rf "$build/tidy-host/logs" "$build/tidy-host/single" "$build/tidy-host"/combined-*
combine_database "$build/tidy-host" >"$log.units"
tidy_each "$build/tidy-host" "$log.units"
: >"$log.again"
for unit in "$build/tidy-host"/combined-*.cpp; do
  [ -f "$unit" ] || continue
  unit_log="$build/tidy-host/logs/$(printf %s "$unit" | tr / _).log"
  if grep -q -E '^Error while processing|\[clang-diagnostic-error\]' "$unit_log"; then
    echo "clang-tidy (host): $(basename "$unit") does not compile as one unit; its sources one by one"
    rm -f "$unit_log"
    cat "${unit%.cpp}.sources" >>"$log.again"
  fi
done
if [ -s "$log.again" ]; then
  tidy_each "$build/tidy-host/single" "$log.again"
  cat "$build/tidy-host/single/logs"/*.log >>"$build/tidy-host/logs/single.log"
fi
cat "$build/tidy-host/logs"/*.log >"$log"
rm -f "$log.units" "$log.again"
report_findings "$log" || status=1

# UEFI build: every source of every UEFI image, the C runtime pieces every
# image links (cmake/*.cpp) and the non-ELF branches that exist only there.
# readability-duplicate-include is left to the host run: clang-tidy 14 under
# the target's Microsoft extensions flags the include after any header of
# one include root that reaches a guarded header of the other root.
unique_database "$build/uefi/compile_commands.json" "$build/tidy-uefi" >"$log.files"
echo "clang-tidy (UEFI target): $(wc -l <"$log.files") files"
xargs -a "$log.files" -P "$jobs" -n 1 clang-tidy -p "$build/tidy-uefi" --quiet \
  --checks=-readability-duplicate-include >"$log" 2>&1 || true
rm -f "$log.files"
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
