#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The whole test suite, as CI runs it. It starts with what the README tells
# a newcomer to type first, exactly as written (the sample boot, the UEFI
# Shell boot, the firmware image booted into Linux), then installs what is
# missing, builds the tree those configured (build/, g++ -O2) whole and runs
# every test there (firmware boots under QEMU included), then the stages of
# scripts/test-stages/: the driver-only tree, the whole suite again in a
# clang build with the sanitizers, the static analysis and the fuzzers for a
# bounded time. At the end it prints each stage's time and the disk the
# trees use.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
jobs="$(nproc)"
logs="$root/build-logs"
mkdir -p "$logs"

# Each stage's wall time and the CPU time (user + system) of the processes
# it ran: on a small machine the parallel stages take about CPU / cores.
stage_names=() stage_seconds=() stage_cpu=() stage_started=0 stage_cpu_started=0 stage_current=""
# The CPU seconds of every finished child so far, in cpu (bash's times,
# which must run in this shell, not in a pipeline or $(...)).
cpu_now() {
  times >"$logs/times"
  cpu="$(tail -n 1 "$logs/times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d\n", t }')"
}
stage_end() {
  [ -n "$stage_current" ] || return 0
  local cpu
  cpu_now
  stage_names+=("$stage_current")
  stage_seconds+=("$((SECONDS - stage_started))")
  stage_cpu+=("$((cpu - stage_cpu_started))")
  stage_current=""
}
stage() {
  stage_end
  echo
  echo "=== $* ==="
  stage_current="$*"
  stage_started=$SECONDS
  local cpu
  cpu_now
  stage_cpu_started="$cpu"
}
summary() {
  stage_end
  echo
  echo "=== time and disk ==="
  local i
  printf '  %-28s %7s %9s\n' "stage" "wall" "CPU"
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %5d s %7d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_cpu[$i]}"
  done
  local cpu
  cpu_now
  printf '  %-28s %5d s %7d s\n' "all" "$SECONDS" "$cpu"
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

# A stage that fails still leaves the times of those before it (and its own
# up to the failure) on standard error.
trap 'status=$?; [ "$status" -eq 0 ] || [ -z "$stage_current" ] || summary >&2' EXIT

stage "first commands"
for command in "scripts/boot-sample.sh" "scripts/qemu-shell.sh samples/healthy.bin" \
  "\`scripts/build-firmware.sh && scripts/qemu-boot.sh samples/healthy.bin\`"; do
  grep -q -F "$command" <(sed -n '/^```/,/^```/{s/ *#.*//;s/ *$//;p};/^`scripts/p' "$root/README.md") || {
    echo "run-tests.sh: the README no longer gives \`$command\` as a command; update this stage" >&2
    exit 1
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

stage "packages"
ensure_packages "${BUILD_PACKAGES[@]}" dmidecode valgrind qemu-system-x86 ovmf mtools dosfstools \
  clang-tidy cppcheck libclang-rt-14-dev clang-format uefitool-cli busybox-static cpio \
  ovmf-ia32

stage "format"
"$root/scripts/check-format.sh"

stage "release tree"
# The tree the first commands configured (preset "release", g++ -O2), whole,
# as the integrator guide builds it: it must build without a warning, since
# a warning here is an error on some user's compiler. Every suite runs in
# this tree: a second g++ tree (the developers' preset "default", -O0) would
# build the same code again for the same verdict, and the clang tree of the
# sanitizer stage already builds it without optimisation.
build_quietly "$root/build" -j "$jobs"
if grep -q 'warning:' "$root/build/build.log"; then
  grep -A4 'warning:' "$root/build/build.log" | head -n 60 >&2
  echo "run-tests.sh: the release tree built with warnings (log: $root/build/build.log)" >&2
  exit 1
fi
echo "build/ (preset release): every target, no warning"

stage "tests"
test_quietly "$root" release "$root/build/ctest.log" -j "$jobs"

for extra in "$root"/scripts/test-stages/*.sh; do
  [ -f "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra" "$root"
done

summary
trap - EXIT
echo
echo "all tests passed"
