#!/usr/bin/env bash
# The libFuzzer harnesses of Fuzz/: build them (clang, separate tree), replay
# every committed regression input, then fuzz each harness for a bounded
# time (ASSET_AREA_FUZZ_SECONDS, default 30) from the generated seeds, the
# samples and the corpus kept in the build tree. A finding fails the stage
# and its input is copied to Fuzz/regressions/<harness>/ to be committed.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang lld libclang-rt-14-dev cmake ninja-build
build="$root/build-fuzz"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"
seconds="${ASSET_AREA_FUZZ_SECONDS:-30}"
# harness name (Fuzz/regressions/<name>) and its executable
harnesses=(loaders:FuzzLoaders lookups:FuzzLookups hob_import:FuzzHobImport boot:FuzzBoot
  tool_image:FuzzToolImage tool_description:FuzzToolDescription tool_scenario:FuzzToolScenario
  tool_smbios:FuzzToolSmbios)

(cd "$root" && cmake --preset fuzz >/dev/null)
ninja -C "$build" -j "$jobs" fuzzers >/dev/null

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/Fuzz/FuzzSeeds" "$seeds" "$root/samples"

status=0

# Regressions first: each committed input runs once and must pass.
for entry in "${harnesses[@]}"; do
  name="${entry%%:*}" exe="$build/Fuzz/${entry##*:}"
  dir="$root/Fuzz/regressions/$name"
  mapfile -t cases < <(find "$dir" -type f 2>/dev/null | sort)
  [ ${#cases[@]} -eq 0 ] && continue
  if "$exe" -timeout=10 "${cases[@]}" >"$build/regressions-$name.log" 2>&1; then
    echo "$name: ${#cases[@]} regression inputs pass"
  else
    echo "$name: a regression input fails:" >&2
    tail -n 40 "$build/regressions-$name.log" >&2
    status=1
  fi
done

run_one() {
  local name="$1" exe="$build/Fuzz/$2"
  local corpus="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name"
  local log="$build/fuzz-$name.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  local extra=()
  [ -d "$root/Fuzz/regressions/$name" ] && extra+=("$root/Fuzz/regressions/$name")
  # The tool's readers start from the samples (images, descriptions, scenarios).
  [[ "$name" == tool_* ]] && mkdir -p "$seeds/$name" && extra+=("$root/samples")
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds/$name" "${extra[@]}" >"$log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)"
    return 0
  fi
  echo "$name: FINDING (log: $log)" >&2
  grep -E 'ERROR:|invariant broken|SUMMARY:|Test unit written' "$log" >&2 || tail -n 40 "$log" >&2
  mkdir -p "$root/Fuzz/regressions/$name"
  local f
  for f in "$artifacts"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$root/Fuzz/regressions/$name/"
    echo "  reproducer kept as Fuzz/regressions/$name/$(basename "$f"): commit it" >&2
  done
  return 1
}

# $jobs harnesses at a time, each on one core; results in files, since the
# runs are background jobs.
batch=0
for entry in "${harnesses[@]}"; do
  name="${entry%%:*}"
  result="$build/fuzz-$name.result"
  ( if run_one "$name" "${entry##*:}"; then echo ok >"$result"; else echo failed >"$result"; fi ) &
  batch=$((batch + 1))
  if [ "$batch" -ge "$jobs" ]; then
    wait
    batch=0
  fi
done
wait
for entry in "${harnesses[@]}"; do
  name="${entry%%:*}"
  if [ "$(cat "$build/fuzz-$name.result")" != ok ]; then
    status=1
  fi
done
exit "$status"
