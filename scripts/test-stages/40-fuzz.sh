#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The libFuzzer harnesses of Fuzz/: build them (clang, separate tree), replay
# every committed regression input, then fuzz each harness for its share of
# a bounded time (ASSET_AREA_FUZZ_SECONDS of wall clock; by default 75 on
# four cores or more, 10 a core on fewer) from the generated seeds, the
# samples, the committed corpus (Fuzz/corpus/<harness>) and the corpus kept
# in the build tree; the tool's readers start from the
# samples (images, descriptions, scenarios). A finding fails the stage and its
# input is copied to Fuzz/regressions/<harness>/ to be committed.
#
# Shares follow depth: the whole-boot harness runs two images through the
# host firmware per input and gets most of the time, on every core
# (libFuzzer's fork mode); the shallow harnesses saturate their coverage in
# seconds and run side by side, one core each, first.
#
# scripts/fuzz-campaign.sh runs the same harnesses for longer and refreshes
# the committed corpus.
#
# With --build-only (after the root) it configures and builds the fuzzers and
# stops: the test command builds them beside the other stages, at a lower
# priority, and fuzzes later (scripts/run-tests.sh):
# test stage: build first
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
. "$root/scripts/deps.sh"
ensure_packages clang lld libclang-rt-14-dev cmake ninja-build
build="$root/build-fuzz"
jobs="${ASSET_AREA_JOBS:-$(nproc)}"
# On one to three cores the shares are shorter: every harness starts from a
# committed corpus that reaches the coverage a full-length run ends with
# (docs/testing.md#fuzzing has the figures), and each line below shows the
# coverage at the start and at the end, so a harness that still finds new
# edges in its share shows it.
if [ "$jobs" -ge 4 ]; then
  budget="${ASSET_AREA_FUZZ_SECONDS:-75}"
else
  budget="${ASSET_AREA_FUZZ_SECONDS:-$((10 * jobs))}"
fi
# name (Fuzz/regressions/<name>, Fuzz/corpus/<name>) : executable : share : mode
# mode "fork" runs the harness on all $jobs cores, "single" on one core.
# A harness added here without share and mode gets share 1 on one core.
harnesses=(
  boot:FuzzBoot:6:fork
  loaders:FuzzLoaders:2:single
  lookups:FuzzLookups:1:single
  hob_import:FuzzHobImport:1:single
  tool_image:FuzzToolImage:1:single
  tool_description:FuzzToolDescription:1:single
  tool_scenario:FuzzToolScenario:1:single
  tool_smbios:FuzzToolSmbios:1:single
)

field() { # field <entry> <index> <default>
  local IFS=:
  local -a parts
  read -r -a parts <<<"$1"
  echo "${parts[$2]:-$3}"
}

(cd "$root" && cmake --preset fuzz >/dev/null)
build_quietly "$build" -j "$jobs" fuzzers
if [ "${2:-}" = --build-only ]; then
  echo "build-fuzz/ (preset fuzz): the fuzzers built"
  exit 0
fi

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/Fuzz/FuzzSeeds" "$seeds" "$root/samples"

status=0

# Regressions first: each committed input runs once and must pass, with the
# sanitizers' full reports.
for entry in "${harnesses[@]}"; do
  name="$(field "$entry" 0 '')" exe="$build/Fuzz/$(field "$entry" 1 '')"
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

# While fuzzing, AddressSanitizer keeps no allocation stacks and a smaller
# quarantine: the allocator is most of a boot's cost otherwise. A finding's
# input is replayed with the full reports above once it is committed.
export ASAN_OPTIONS="malloc_context_size=0:quarantine_size_mb=16:${ASAN_OPTIONS:-}"

total=0
for entry in "${harnesses[@]}"; do
  total=$((total + $(field "$entry" 2 1)))
done

# A boot finding as an eaia scenario: the command that writes it, the one
# that replays it on the host (docs/testing.md#fuzzing).
boot_replay() { # boot_replay <input, relative to the root>
  local stem
  stem="$(basename "$1")"
  # Built for a finding only, not with the fuzzers.
  build_quietly "$build" FuzzBootScenario >&2 || true
  echo "  its scenario: build-fuzz/Fuzz/FuzzBootScenario $1 build-fuzz/scenarios"
  echo "  replayed by:  build/Tools/eaia/eaia boot --scenario build-fuzz/scenarios/$stem.boot.json --trace"
}

run_one() { # run_one <name> <executable> <seconds> <mode>
  local name="$1" exe="$build/Fuzz/$2" seconds="$3" mode="$4"
  local corpus="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name"
  local log="$build/fuzz-$name.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  local extra=() parallel=()
  [ -d "$root/Fuzz/corpus/$name" ] && extra+=("$root/Fuzz/corpus/$name")
  [ -d "$root/Fuzz/regressions/$name" ] && extra+=("$root/Fuzz/regressions/$name")
  [[ "$name" == tool_* ]] && mkdir -p "$seeds/$name" && extra+=("$root/samples")
  [ "$mode" = fork ] && [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  if "$exe" "${parallel[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds/$name" \
      "${extra[@]}" >"$log" 2>&1; then
    local done # "Done N runs in S second(s)", or fork mode's last "#N: cov: ..." line
    done="$(grep -E '^Done [0-9]+ runs|^#[0-9]+: cov: ' "$log" | tail -n 1)"
    # Edges and features at the start (the corpus loaded: INITED, or fork
    # mode's first line) and at the end.
    local first last
    first="$(grep -oE '(INITED|^#[0-9]+:) +cov: [0-9]+ ft: [0-9]+' "$log" | head -n 1 |
      grep -oE 'cov: [0-9]+ ft: [0-9]+')" || true
    last="$(grep -oE '(DONE|^#[0-9]+:) +cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 |
      grep -oE 'cov: [0-9]+ ft: [0-9]+')" || true
    echo "$name ($mode, ${seconds}s): $done; ${first:-?} at the start, ${last:-?} at the end"
    return 0
  fi
  echo "$name: FINDING (log: $log)" >&2
  grep -E 'ERROR:|invariant broken|part at line|host build:|PE32\+ image:|SUMMARY:|Test unit written' \
    "$log" >&2 || tail -n 40 "$log" >&2
  mkdir -p "$root/Fuzz/regressions/$name"
  local f
  for f in "$artifacts"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$root/Fuzz/regressions/$name/"
    echo "  reproducer kept as Fuzz/regressions/$name/$(basename "$f"): commit it" >&2
    if [ "$name" = boot ]; then
      boot_replay "Fuzz/regressions/boot/$(basename "$f")" >&2
    fi
  done
  return 1
}

launch() { # launch <entry>: runs it, its result in a file
  local entry="$1" name
  name="$(field "$entry" 0 '')"
  local seconds=$((budget * $(field "$entry" 2 1) / total))
  [ "$seconds" -ge 1 ] || seconds=1
  if run_one "$name" "$(field "$entry" 1 '')" "$seconds" "$(field "$entry" 3 single)"; then
    echo ok >"$build/fuzz-$name.result"
  else
    echo failed >"$build/fuzz-$name.result"
  fi
}

# The single-core harnesses side by side, $jobs at a time; then each
# fork-mode harness on the whole machine.
batch=0
for entry in "${harnesses[@]}"; do
  [ "$(field "$entry" 3 single)" = fork ] && continue
  launch "$entry" &
  batch=$((batch + 1))
  if [ "$batch" -ge "$jobs" ]; then
    wait
    batch=0
  fi
done
wait
for entry in "${harnesses[@]}"; do
  [ "$(field "$entry" 3 single)" = fork ] || continue
  launch "$entry"
done
for entry in "${harnesses[@]}"; do
  name="$(field "$entry" 0 '')"
  if [ "$(cat "$build/fuzz-$name.result")" != ok ]; then
    status=1
  fi
done
exit "$status"
