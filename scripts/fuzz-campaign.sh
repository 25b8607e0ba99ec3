#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# A longer fuzzing campaign than the test run's, one process per harness,
# the harnesses named (default: all) at once, each on one core (so the
# figures of one harness do not depend on the others' share of the
# machine; name no more harnesses than there are free cores):
#
#   scripts/fuzz-campaign.sh [--update-corpus] [seconds per harness, default 600] [harness...]
#
# Each harness starts from the generated seeds, the samples, the committed
# corpus and its regressions; at the end the campaign's corpus is minimised
# (libFuzzer -merge=1) into build-fuzz/campaign/<harness>/minimised, and
# with --update-corpus it replaces the committed Fuzz/corpus/<harness> (a
# short trial run never touches the committed corpus). One line of figures
# per harness is written to
# build-fuzz/campaign/figures.txt (executions, executions a second, edges
# and features covered, corpus size before and after minimising). A finding
# stops nothing else; its reproducer is left in
# build-fuzz/campaign/<harness>/artifacts; for the boot harness its figures
# add the commands that write the finding as an eaia scenario and replay it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
ensure_packages clang lld libclang-rt-14-dev cmake ninja-build
update_corpus=0
if [ "${1:-}" = "--update-corpus" ]; then
  update_corpus=1
  shift
fi
seconds="${1:-600}"
shift || true
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || {
  echo "fuzz-campaign.sh: '$seconds' is not a number of seconds" >&2
  echo "usage: scripts/fuzz-campaign.sh [--update-corpus] [seconds per harness] [harness...]" >&2
  exit 2
}
build="$root/build-fuzz"
out="$build/campaign"
all=(boot:FuzzBoot loaders:FuzzLoaders lookups:FuzzLookups hob_import:FuzzHobImport
  tool_image:FuzzToolImage tool_description:FuzzToolDescription tool_scenario:FuzzToolScenario
  tool_smbios:FuzzToolSmbios)
selected=("$@")
for wanted_name in "${selected[@]}"; do
  known=0
  for entry in "${all[@]}"; do
    [ "${entry%%:*}" = "$wanted_name" ] && known=1
  done
  [ "$known" -eq 1 ] || {
    echo "fuzz-campaign.sh: no harness '$wanted_name'; the harnesses: ${all[*]%%:*}" >&2
    exit 2
  }
done

(cd "$root" && cmake --preset fuzz >/dev/null)
build_quietly "$build" -j "$(nproc)" fuzzers FuzzBootScenario
rm -rf "$out"
mkdir -p "$out"
"$build/Fuzz/FuzzSeeds" "$out/seeds" "$root/samples" >/dev/null

# As in the test run (scripts/test-stages/40-fuzz.sh says why).
export ASAN_OPTIONS="malloc_context_size=0:quarantine_size_mb=16:${ASAN_OPTIONS:-}"

wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local s
  for s in "${selected[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

campaign() { # campaign <name> <executable>
  local name="$1" exe="$build/Fuzz/$2" dir="$out/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  mkdir -p "$out/seeds/$name"
  local inputs=("$out/seeds/$name")
  [[ "$name" == tool_* ]] && inputs+=("$root/samples")
  [ -d "$root/Fuzz/corpus/$name" ] && inputs+=("$root/Fuzz/corpus/$name")
  [ -d "$root/Fuzz/regressions/$name" ] && inputs+=("$root/Fuzz/regressions/$name")
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "${inputs[@]}" >"$dir/fuzz.log" 2>&1 || true
  # Minimise: the smallest set of inputs with the campaign's coverage.
  rm -rf "$dir/minimised"
  mkdir -p "$dir/minimised"
  "$exe" -merge=1 -timeout=10 "$dir/minimised" "$dir/corpus" "${inputs[@]}" >"$dir/merge.log" 2>&1
  local runs rate cov ft
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/fuzz.log" | tail -n 1)"
  cov="$(grep -oE 'cov: [0-9]+' "$dir/fuzz.log" | tail -n 1 | cut -d' ' -f2)"
  ft="$(grep -oE 'ft: [0-9]+' "$dir/fuzz.log" | tail -n 1 | cut -d' ' -f2)"
  local found
  found="$(find "$dir/artifacts" -type f | wc -l)"
  printf '%s: %ss, %s executions, %s/s, cov %s, ft %s, corpus %s -> %s inputs, findings %s\n' \
    "$name" "$seconds" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "$(find "$dir/corpus" -type f | wc -l)" "$(find "$dir/minimised" -type f | wc -l)" \
    "$found" >"$dir/figures.txt"
  # A boot finding as an eaia scenario: the command that writes it, the one that replays it.
  if [ "$name" = boot ]; then
    local f
    for f in "$dir/artifacts"/*; do
      [ -f "$f" ] || continue
      printf '  %s: %s %s %s\n    replayed by: %s boot --scenario %s/%s.boot.json --trace\n' \
        "$(basename "$f")" "$build/Fuzz/FuzzBootScenario" "$f" "$out/scenarios" \
        "$root/build/Tools/eaia/eaia" "$out/scenarios" "$(basename "$f")" >>"$dir/figures.txt"
    done
  fi
  if [ "$update_corpus" -eq 1 ]; then
    rm -rf "$root/Fuzz/corpus/$name"
    mkdir -p "$root/Fuzz/corpus/$name"
    cp "$dir/minimised"/* "$root/Fuzz/corpus/$name/" 2>/dev/null || true
  fi
}

for entry in "${all[@]}"; do
  name="${entry%%:*}"
  wanted "$name" || continue
  campaign "$name" "${entry##*:}" &
done
wait
cat "$out"/*/figures.txt | tee "$out/figures.txt"
if [ "$update_corpus" -eq 1 ]; then
  echo "Fuzz/corpus/ replaced by the minimised corpora: review and commit it"
else
  echo "the minimised corpora are in $out/<harness>/minimised (--update-corpus replaces Fuzz/corpus/)"
fi
echo "machine: $(nproc) cores, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" |
  tee -a "$out/figures.txt"
