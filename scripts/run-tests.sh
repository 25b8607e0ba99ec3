#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The whole test suite, as CI runs it. It starts with what the README tells
# a newcomer to type first, exactly as written (the sample boot, the UEFI
# Shell boot, the firmware image booted into Linux), then installs what is
# missing, builds the tree those configured (build/, g++ -O2) whole and runs
# every test there (firmware boots under QEMU included); and the stages of
# scripts/test-stages/: the driver-only tree, the whole suite again in a
# clang build with the sanitizers, the static analysis and the fuzzers for a
# bounded time. At the end it prints each stage's time and the disk the
# trees use.
#
# The stages' trees are independent, so the work that has no test timeout
# and no time budget (the format check, the driver-only tree, the static
# analysis, the builds of the sanitizer and fuzz trees) runs beside the
# first commands at a lower priority (nice 10), on two lines of stages one
# after another (the builds; the format check and the other stages):
# it takes the cores the QEMU boots, the configure steps and the tails of
# the test runs leave idle, and gives them back to the main line at once.
# The stages that run tests or fuzz for a set time run at full priority:
# beside the main line on a machine of WIDE_CORES cores or more, after it
# on a smaller one, where the main line keeps every core busy.
# The background work starts with the first commands when every package
# the run needs is installed already, else after the packages stage, so the
# first commands still show they install what they need themselves.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
jobs="$(nproc)"
logs="$root/build-logs"
records="$logs/stages"
mkdir -p "$logs"
rm -rf "$records"
mkdir -p "$records"
# The cores from which the stages that run tests run beside the main line.
WIDE_CORES="${ASSET_AREA_WIDE_CORES:-8}"
run_started="$(date +%s%3N)"
# Milliseconds since the run started.
since_start() { echo "$(($(date +%s%3N) - run_started))"; }
run_packages=("${BUILD_PACKAGES[@]}" dmidecode valgrind qemu-system-x86 ovmf mtools dosfstools
  clang-tidy cppcheck libclang-rt-14-dev clang-format uefitool-cli busybox-static cpio
  ovmf-ia32)

# Writes to FILE the CPU seconds (user + system) of the finished children
# of the calling shell (bash's times, which must run in that shell, not in a
# pipeline or $(...): its second line).
# usage: children_cpu FILE
children_cpu() {
  times >"$1.times"
  tail -n 1 "$1.times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d\n", t + 0.5 }' >"$1"
  rm -f "$1.times"
}

# A stage's record, in $records: ID.name, ID.where (main, beside),
# ID.start and ID.end (milliseconds since the run started), ID.cpu (the CPU
# seconds of the stage's own processes, whatever ran beside it) and
# ID.status. ID is the stage's name as a file name.
stage_id() { tr -c 'A-Za-z0-9\n' '-' <<<"$1"; }

# Runs COMMAND as the stage NAME in a subshell of its own (errexit on: the
# first failing command ends the stage), its output where the caller sends
# it, and records it; the status is in $records/ID.status.
# It must not run where errexit is off (as the left of || or &&, the test of
# an if, or in a function called there): the subshell would inherit that.
# usage: run_stage WHERE NAME COMMAND...
run_stage() {
  local where="$1" name="$2" id status=0
  shift 2
  id="$(stage_id "$name")"
  echo "$name" >"$records/$id.name"
  echo "$where" >"$records/$id.where"
  since_start >"$records/$id.start"
  # (A job put in the background and waited for: a subshell whose status
  # an || tests would run with errexit off. Standard input stays the run's.)
  # A temporary folder of its own: stages that run at the same time run
  # the same tests in two trees, and a test's scratch file named after the
  # test would be the other's.
  local tmp
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/asset-area-$id.XXXXXX")"
  echo "$tmp" >"$records/$id.tmp"
  (
    # (The file's name expanded now: a stage ended by errexit runs the trap
    # after leaving this function, its locals gone.)
    trap "children_cpu $(printf '%q' "$records/$id.cpu")" EXIT
    export TMPDIR="$tmp"
    "$@"
  ) <&0 &
  wait "$!" || status=$?
  rm -rf "$tmp" "$records/$id.tmp"
  since_start >"$records/$id.end"
  echo "$status" >"$records/$id.status"
}
stage_status() { cat "$records/$(stage_id "$1").status"; }

# A stage of the main line: headed on the terminal, its output there; one
# that fails ends the run.
stage() { # stage NAME COMMAND...
  echo
  echo "=== $1 ==="
  local status
  run_stage main "$@"
  status="$(stage_status "$1")"
  if [ "$status" -ne 0 ]; then
    echo "run-tests.sh: the stage $1 failed (exit $status)" >&2
    exit "$status"
  fi
}

# A line of stages beside the main line, one after another, each one's
# output in build-logs/<its id>.log; the first failure stops the line.
# Each entry is "NAME|PRIORITY|COMMAND", PRIORITY low (nice 10) or full;
# a failure writes $records/line.failed.
# usage: beside_line ENTRY...
beside_line() {
  local entry name priority command nice=()
  for entry in "$@"; do
    IFS='|' read -r name priority command <<<"$entry"
    nice=()
    [ "$priority" = full ] || nice=(nice -n 10)
    # shellcheck disable=SC2086 # the command is words without spaces inside
    run_stage beside "$name" "${nice[@]}" $command >"$logs/$(stage_id "$name").log" 2>&1 </dev/null
    if [ "$(stage_status "$name")" -ne 0 ]; then
      : >"$records/line.failed" # nothing more to wait for
      return 0
    fi
  done
}

# Waits until the line beside has built the tree of the stage NAME (its
# entry "NAME build"), when it builds one, or stopped.
# usage: wait_for_build NAME
wait_for_build() {
  local entry
  for entry in "${builds[@]}"; do
    [ "${entry%%|*}" = "$1 build" ] || continue
    while [ ! -f "$records/$(stage_id "$1 build").status" ] && [ ! -f "$records/line.failed" ]; do
      if [ -z "$builds_pid" ] || ! kill -0 "$builds_pid" 2>/dev/null; then
        return 0
      fi
      sleep 1
    done
  done
}

# Runs the stages that run tests, each once its tree is built, one after
# another; the first failure stops them.
# usage: run_full_stages WHERE
run_full_stages() {
  local entry name priority command
  for entry in "${full_stages[@]}"; do
    IFS='|' read -r name priority command <<<"$entry"
    wait_for_build "$name"
    if [ -f "$records/line.failed" ]; then
      return 0
    fi
    if [ "$1" = beside ]; then
      beside_line "$entry"
    else
      show_beside
      # shellcheck disable=SC2086 # the command is words without spaces inside
      stage "$name" $command
    fi
  done
}

# The stages of scripts/test-stages/: one that says "# test stage: beside"
# runs whole beside the main line (no test timeout, no time budget in it);
# one that says "# test stage: build first" takes --build-only, and its tree
# is built beside the main line before the stage itself runs; any other
# runs whole with the stages that run tests. Two lines at low priority: the
# builds the stages that run tests wait for, and beside them the format
# check and the other stages (one core for much of their time), which
# would otherwise end the run alone.
builds=() others=() full_stages=()
for extra in "$root"/scripts/test-stages/*.sh; do
  [ -f "$extra" ] || continue
  name="$(basename "$extra" .sh)"
  if grep -q -x '# test stage: beside' "$extra"; then
    others+=("$name|low|bash $extra $root")
    continue
  fi
  if grep -q -x '# test stage: build first' "$extra"; then
    builds+=("$name build|low|bash $extra $root --build-only")
  fi
  full_stages+=("$name|full|bash $extra $root")
done
light_stages=("format|low|$root/scripts/check-format.sh" "${others[@]}")

# Each line in its own process group (job control on while it starts), so
# that a run that stops early stops it too.
builds_pid="" full_pid="" light_pid=""
start_beside() {
  [ -z "$builds_pid" ] || return 0
  set -m
  beside_line "${light_stages[@]}" &
  light_pid="$!"
  beside_line "${builds[@]}" &
  builds_pid="$!"
  # A wide machine runs the stages that run tests beside the main line too,
  # once their trees are built.
  if [ "$jobs" -ge "$WIDE_CORES" ]; then
    run_full_stages beside &
    full_pid="$!"
  fi
  set +m
}
stop_beside() {
  local pid
  for pid in $light_pid $builds_pid $full_pid; do
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  builds_pid="" full_pid="" light_pid=""
  local tmp
  for tmp in "$records"/*.tmp; do
    [ -f "$tmp" ] && rm -rf "$(cat "$tmp")" "$tmp"
  done
  return 0
}

# The ids of the stages recorded so far, in the order they started (or, with
# end, ended).
# usage: stage_ids start|end
stage_ids() {
  local file
  for file in "$records"/*."$1"; do
    [ -f "$file" ] && echo "$(cat "$file") $(basename "$file" ".$1")"
  done | sort -s -n -k1,1 | cut -d' ' -f2
}

# Shows what the stages beside the main line printed, those finished so
# far, once each; ends the run, after the output of the failed one, when
# one failed.
shown_beside=" "
show_beside() {
  local id status=0
  for id in $(stage_ids end); do
    [ "$(cat "$records/$id.where")" = beside ] || continue
    [[ "$shown_beside" == *" $id "* ]] && continue
    shown_beside+="$id "
    echo
    echo "=== $(cat "$records/$id.name") (beside the main line, $(($(cat "$records/$id.start") / 1000)) s to $(($(cat "$records/$id.end") / 1000)) s) ==="
    if [ "$(cat "$records/$id.status")" -eq 0 ]; then
      cat "$logs/$id.log"
    else
      cat "$logs/$id.log" >&2
      echo "run-tests.sh: the stage $(cat "$records/$id.name") failed (exit $(cat "$records/$id.status")); its output: $logs/$id.log" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] || exit 1
}

summary() {
  echo
  echo "=== time and disk ==="
  local id cpu start end mark beside=0
  printf '  %-28s %7s %7s %8s\n' "stage" "start" "wall" "CPU"
  for id in $(stage_ids start); do
    start="$(cat "$records/$id.start")" mark=""
    end="$(cat "$records/$id.end" 2>/dev/null || since_start)"
    cpu="$(cat "$records/$id.cpu" 2>/dev/null || echo "?")"
    if [ "$(cat "$records/$id.where")" = beside ]; then
      mark=" *"
      beside=1
    fi
    [ -f "$records/$id.status" ] && [ "$(cat "$records/$id.status")" -ne 0 ] && mark+=" (failed)"
    [ -f "$records/$id.status" ] || mark+=" (stopped)"
    printf '  %-28s %5d s %5d s %6s s%s\n' "$(cat "$records/$id.name")" "$(((start + 500) / 1000))" \
      "$(((end - start + 500) / 1000))" "$cpu" "$mark"
  done
  children_cpu "$records/all.cpu-total"
  printf '  %-28s %7s %5d s %6d s\n' "all" "" "$((($(since_start) + 500) / 1000))" "$(cat "$records/all.cpu-total")"
  if [ "$beside" -eq 1 ]; then
    echo "  (* ran beside the main line, at the same time as other stages: the walls overlap and add up to"
    echo "  more than the run's; each stage's CPU is that of its own processes, so the CPU column adds up)"
  fi
  (cd "$root" && du -sh build* 2>/dev/null | sed 's/^/  /')
}

# A README command, run as written from the checkout's top; its standard
# output and error in LOG; it must exit 0 and print each pattern given.
# usage: first_command LOG COMMAND... -- PATTERN...
first_command() {
  local log="$1"
  shift
  local command=()
  while [ "$1" != "--" ]; do
    command+=("$1")
    shift
  done
  shift
  echo "\$ ${command[*]}"
  local status=0
  (cd "$root" && "${command[@]}") >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "run-tests.sh: \`${command[*]}\` exited $status (its output: $log)" >&2
    return 1
  fi
  local pattern
  for pattern in "$@"; do
    if ! grep -q -E -- "$pattern" "$log"; then
      tail -n 60 "$log" >&2
      echo "run-tests.sh: \`${command[*]}\` printed no line matching /$pattern/ (its output: $log)" >&2
      return 1
    fi
  done
  if grep -q 'compiler warnings' "$log"; then
    grep -B4 'warning:' "$log" | head -n 40 >&2
    echo "run-tests.sh: \`${command[*]}\` built with compiler warnings (its output: $log)" >&2
    return 1
  fi
}

# A stage that fails stops the stages beside the main line and still leaves
# the times of those before it (and its own up to the failure) on standard
# error.
trap 'status=$?; stop_beside; [ "$status" -eq 0 ] || summary >&2' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# With every package there already, nothing the first commands need can be
# installed by a stage beside them.
all_installed=1
for pkg in "${run_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || { all_installed=0; break; }
done
if [ "$all_installed" -eq 1 ]; then
  start_beside
fi

first_commands() {
  local command
  for command in "scripts/boot-sample.sh" "scripts/qemu-shell.sh samples/healthy.bin" \
    "\`scripts/build-firmware.sh && scripts/qemu-boot.sh samples/healthy.bin\`"; do
    grep -q -F "$command" <(sed -n '/^```/,/^```/{s/ *#.*//;s/ *$//;p};/^`scripts/p' "$root/README.md") || {
      echo "run-tests.sh: the README no longer gives \`$command\` as a command; update this stage" >&2
      return 1
    }
  done
  first_command "$logs/boot-sample.log" scripts/boot-sample.sh -- \
    '^Entry status: EFI_SUCCESS' '^POST errors: none$' \
    'DMI type 134, 13 bytes' '[[:space:]]86 0D 01 00 01 02 00 10 20 30 40 50 60$' '^ASSET_AREA_PROTOCOL: installed$'
  first_command "$logs/qemu-shell.log" scripts/qemu-shell.sh samples/healthy.bin -- \
    '^Type=134, Handle=0x' '^00000000: 86 0D 01 00 01 02 00 10-20 30 40 50 60 00 00' \
    '^AssetAreaInfo exit status: 0x0$'
  # The firmware image with the driver inside, booted into a Linux guest, as
  # the README shows it.
  first_command "$logs/firmware-linux.log" bash -c \
    'scripts/build-firmware.sh && scripts/qemu-boot.sh samples/healthy.bin' -- \
    '^Handle 0x[0-9A-F]+, DMI type 134, 13 bytes$' '^[[:space:]]+86 0D 01 00 01 02 00 10 20 30 40 50 60$' \
    'matches: the machine published exactly the image.s CON 0xF0 record' '^guest: eaia exit status: 0$'
}
stage "first commands" first_commands
show_beside

stage "packages" ensure_packages "${run_packages[@]}"
start_beside
show_beside

# The tree the first commands configured (preset "release", g++ -O2), whole,
# as the integrator guide builds it: it must build without a warning, since
# a warning here is an error on some user's compiler. Every suite runs in
# this tree: a second g++ tree (the developers' preset "default", -O0) would
# build the same code again for the same verdict, and the clang tree of the
# sanitizer stage already builds it without optimisation.
release_tree_whole() {
  build_quietly "$root/build" -j "$jobs"
  if grep -q 'warning:' "$root/build/build.log"; then
    grep -A4 'warning:' "$root/build/build.log" | head -n 60 >&2
    echo "run-tests.sh: the release tree built with warnings (log: $root/build/build.log)" >&2
    return 1
  fi
  echo "build/ (preset release): every target, no warning"
}
stage "release tree" release_tree_whole
show_beside

# CTest starts the tests it has timed before longest first, but on a tree
# it has no times for (a fresh clone) in the order they were added: a QEMU
# boot added late (a minute or more on one core) then ends the stage long
# after the rest. So before a tree's first run, its record of test times
# (Testing/Temporary/CTestCostData.txt, "NAME RUNS SECONDS" lines) names the
# boots (labels firmware, shell, linux) as a minute each, to start them
# first; CTest folds the measured times in after the run.
release_tests() {
  local costs="$root/build/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    (cd "$root" && ctest --preset release -N -L 'firmware|shell|linux') |
      sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1 1 60/p' >"$costs.new"
    echo "---" >>"$costs.new"
    mv "$costs.new" "$costs"
  fi
  test_quietly "$root" release "$root/build/ctest.log" -j "$jobs"
}
stage "tests" release_tests
show_beside

# On a smaller machine, the stages that run tests, once their trees are
# built, one after another; then the rest of the stages beside.
if [ -z "$full_pid" ]; then
  run_full_stages main
fi
for pid in $full_pid $builds_pid $light_pid; do
  wait "$pid" || true
done
builds_pid="" full_pid="" light_pid=""
show_beside

summary
trap - EXIT
echo
echo "all tests passed"
