#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Footprint report of the asset area driver, measured from a build tree:
#   - AssetAreaDxe.efi: file size and each section's size (goal: at most 8 KiB);
#   - stack: the largest frames (-fstack-usage) and the deepest call chain
#     (goal: no frame above 512 bytes);
#   - pool and device accesses of the firmware test's OVMF boots, when they ran;
#   - for each boot scenario in samples/: device accesses and pool of a boot in
#     the host firmware (eaia boot), and the instructions the driver's own code
#     executes there (callgrind over the host build of the driver).
# Usage: scripts/footprint.sh [BUILD_DIR]   (default: build)
# Needs: llvm (llvm-readobj, llvm-objdump), jq; valgrind for the instruction counts.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || { echo "no build directory ${1:-$root/build}" >&2; exit 2; }
image=$build/AssetAreaDxe/AssetAreaDxe.efi
debug_image=$build/AssetAreaDxe/AssetAreaDxeDebug.efi
objects=$build/AssetAreaDxe/AssetAreaDxe.uefi-obj
eaia=$build/Tools/eaia/eaia
ovmf_boots=$build/Tests/Firmware/ovmf-boots
file_goal=8192
frame_goal=512

tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return 0
    fi
  done
  return 1
}
section() { printf '\n== %s ==\n' "$1"; }
goal() { if [ "$1" -le "$2" ]; then echo "met"; else echo "NOT MET"; fi; }

readobj=$(tool llvm-readobj-14 llvm-readobj) || { echo "llvm-readobj missing: install the Debian package llvm" >&2; exit 2; }
objdump=$(tool llvm-objdump-14 llvm-objdump) || { echo "llvm-objdump missing: install the Debian package llvm" >&2; exit 2; }
jq=$(tool jq) || jq=""
valgrind=$(tool valgrind) || valgrind=""
[ -f "$image" ] || { echo "$image not built (ninja -C $build AssetAreaDxe)" >&2; exit 2; }

echo "AssetAreaDxe footprint, build $build"

section "Image"
size=$(stat -c %s "$image")
echo "AssetAreaDxe.efi: $size bytes on disk; goal at most $file_goal bytes: $(goal "$size" "$file_goal")"
"$readobj" --file-headers "$image" |
  awk '/SizeOfImage:/ { printf "in memory (SizeOfImage): %d bytes\n", $2 }'
printf '%-8s %10s %10s  %s\n' section in-memory in-file access
"$readobj" --sections "$image" | awk '
  function hex(Text,    Value, I, C) {
    Value = 0
    Text = tolower(Text)
    sub(/^0x/, "", Text)
    for (I = 1; I <= length(Text); ++I) {
      C = index("0123456789abcdef", substr(Text, I, 1)) - 1
      Value = Value * 16 + C
    }
    return Value
  }
  /^  Section \{/ { name = ""; vsize = 0; raw = 0; r = "-"; w = "-"; x = "-" }
  /^    Name:/ { name = $2 }
  /^    VirtualSize:/ { vsize = hex($2) }
  /^    RawDataSize:/ { raw = $2 }
  /IMAGE_SCN_MEM_READ/ { r = "r" }
  /IMAGE_SCN_MEM_WRITE/ { w = "w" }
  /IMAGE_SCN_MEM_EXECUTE/ { x = "x" }
  /^  \}/ { printf "%-8s %10d %10d  %s%s%s\n", name, vsize, raw, r, w, x }
'

# The DEBUG flavour: the same sources with the reports compiled in (no goal:
# it is for finding out why, not for shipping in every board).
if [ -f "$debug_image" ]; then
  debug_size=$(stat -c %s "$debug_image")
  debug_memory=$("$readobj" --file-headers "$debug_image" | awk '/SizeOfImage:/ { print $2 }')
  echo "AssetAreaDxeDebug.efi (DEBUG flavour): $debug_size bytes on disk, $debug_memory in memory"
fi

section "Stack"
shopt -s nullglob
su_files=("$objects"/*.su)
objs=("$objects"/*.obj)
if [ ${#su_files[@]} -eq 0 ] || [ ${#objs[@]} -eq 0 ]; then
  echo "no .su or .obj files in $objects"
else
  disassembly=$(mktemp)
  "$objdump" -dr --no-show-raw-insn "${objs[@]}" >"$disassembly"
  awk -v GOAL="$frame_goal" -f "$root/scripts/footprint-callgraph.awk" "${su_files[@]}" "$disassembly"
  rm -f "$disassembly"
fi

if [ -d "$ovmf_boots" ]; then
  section "Real firmware: the firmware test's OVMF boots"
  if [ -z "$jq" ]; then
    echo "jq missing: install the Debian package jq"
  else
    echo "(device accesses of the start-up, of the wipe signals, and the driver's pool)"
    printf '%-28s %6s %6s %6s  %s\n' scenario reads writes wipe pool
    for log in "$ovmf_boots"/*/debugcon.log; do
      name=$(basename "$(dirname "$log")")
      grep '^{' "$log" | "$jq" -rs --arg name "$name" '
        def startup: .phase == "startup" or (.phase | startswith("dispatch"));
        def column(n): tostring | " " * (n - length) + .;
        ([.[] | select(.ev == "scenario")][0].from_volume // false) as $volume |
        [.[] | select(.ev == "read" and startup)] as $reads |
        [.[] | select(.ev == "write" and startup)] as $writes |
        [.[] | select(.ev == "write" and (.phase | startswith("wipe")))] as $wipes |
        [.[] | select(.ev == "bs" and .call == "AllocatePool")] as $pool |
        [.[] | select(.ev == "bs" and .call == "FreePool")] as $freed |
        "\($name | .[0:28] | . + " " * (28 - length)) \($reads | length | column(6)) \($writes | length | column(6)) \($wipes | length | column(6))  " +
        (if $volume then "not traced (started by the dispatcher)"
         else "\($pool | length) allocation(s), \([$pool[].size] | add // 0) bytes, \(($pool | length) - ($freed | length)) outstanding" end)' 2>/dev/null ||
        echo "$name: unreadable log"
    done
  fi
fi

section "Samples: boots in the host firmware (eaia boot --scenario)"
scenarios=("$root"/samples/*.boot.json)
if [ ! -x "$eaia" ]; then
  echo "$eaia not built: ninja -C $build eaia"
elif [ -z "$jq" ]; then
  echo "jq missing: install the Debian package jq"
elif [ ${#scenarios[@]} -eq 0 ]; then
  echo "no boot scenarios in $root/samples"
else
  [ -n "$valgrind" ] || echo "(valgrind missing: install the Debian package valgrind for the instruction counts)"
  printf '%-18s %-22s %-22s %-14s %s\n' sample "boot reads S/U/C" "writes boot/after" pool "driver instructions"
  for scenario in "${scenarios[@]}"; do
    name=$(basename "$scenario" .boot.json)
    summary=$("$eaia" boot --scenario "$scenario" --json --trace 2>/dev/null | "$jq" -r '
      "\(.device.boot.reads.ser)/\(.device.boot.reads.usr)/\(.device.boot.reads.con) (\(.device.boot.read_total))|\(.device.boot.write_total)/\(.device.after_boot.write_total)|\([.trace[] | select(.kind == "AllocatePool") | .text | capture("size (?<n>[0-9]+)").n | tonumber] | add // 0) B, \(.pool.outstanding | length) left"' 2>/dev/null)
    if [ -z "$summary" ]; then
      printf '%-18s %s\n' "$name" "boot failed to report"
      continue
    fi
    instructions="-"
    if [ -n "$valgrind" ]; then
      profile=$(mktemp)
      if "$valgrind" --tool=callgrind --callgrind-out-file="$profile" \
        "$eaia" boot --scenario "$scenario" --image host --in-process >/dev/null 2>&1 ||
        [ -s "$profile" ]; then
        instructions=$(awk -v OBJECT='AssetAreaDriverImage-|AssetAreaDxe[.]so$' \
          -f "$root/scripts/footprint-callgrind.awk" "$profile" | head -1)
      fi
      rm -f "$profile"
    fi
    IFS='|' read -r reads writes pool <<<"$summary"
    printf '%-18s %-22s %-22s %-14s %s\n' "$name" "$reads" "$writes" "$pool" "$instructions"
  done
  echo "(driver instructions: Ir of the driver's own functions in the host build, boot and the scenario's signals and lookups, callgrind)"
fi
