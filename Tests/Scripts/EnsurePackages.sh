#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# scripts/deps.sh's ensure_packages against a fake apt-get (and sudo and
# dpkg-query) on PATH: while another package manager run holds the dpkg or
# the lists lock it says so and waits, gives up once the wait is over, and
# writes each run's apt-get output to a log of its own, named when it fails.
#   EnsurePackages.sh SOURCE_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/asset-area-ensure-packages.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# The fake apt-get: the first $LOCKED_INSTALLS installs and $LOCKED_UPDATES
# updates answer as apt-get does when another process holds the lock; with
# MISSING_UNTIL_UPDATE=1 an install before any update finds no package.
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$CALLS"
op=""
for a in "$@"; do
  case "$a" in install | update) op="$a" ;; esac
done
count() { # count NAME: how many calls of NAME so far, this one included
  local n
  n=$(($(cat "$STATE/$1" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$STATE/$1"
  echo "$n"
}
n="$(count "$op")"
if [ "$op" = update ]; then
  if [ "$n" -le "${LOCKED_UPDATES:-0}" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
    echo "E: Unable to lock directory /var/lib/apt/lists/"
    exit 100
  fi
  echo "Reading package lists... Done"
  exit 0
fi
if [ "$n" -le "${LOCKED_INSTALLS:-0}" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)"
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?"
  exit 100
fi
if [ "${MISSING_UNTIL_UPDATE:-0}" = 1 ] && [ ! -f "$STATE/update" ]; then
  echo "E: Unable to locate package ${*: -1}"
  exit 100
fi
if [ "${ALWAYS_MISSING:-0}" = 1 ]; then
  echo "E: Unable to locate package ${*: -1}"
  exit 100
fi
echo "Setting up ${*: -1} ..."
FAKE
# The fake sleep: each pause between tries is recorded, none is taken (the
# wait is counted in poll intervals, so giving up after it needs no clock).
printf '#!/bin/sh\necho "$*" >>"$STATE/sleeps"\n' >"$work/bin/sleep"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query" # nothing is installed
chmod +x "$work/bin/apt-get" "$work/bin/sleep" "$work/bin/sudo" "$work/bin/dpkg-query"

failures=0
fail() {
  echo "FAILED: $case_name: $1" >&2
  echo "--- output ---" >&2
  cat "$work/out" >&2
  failures=$((failures + 1))
}

# name | environment | exit status | apt-get calls (install:update) | waiting message | pauses
cases=(
  "lock held twice, then free|LOCKED_INSTALLS=2|0|3:0|yes|2"
  "lists lock held during the update|MISSING_UNTIL_UPDATE=1 LOCKED_UPDATES=2|0|2:3|yes|2"
  "lock held past the wait|LOCKED_INSTALLS=99 ASSET_AREA_APT_LOCK_WAIT=2|1|3:0|yes|2"
  "no lock, no package|ALWAYS_MISSING=1|1|2:1|no|0"
  "no lock, installed at once||0|1:0|no|0"
)
logs=()
for entry in "${cases[@]}"; do
  IFS='|' read -r case_name environment want_status want_calls want_wait want_pauses <<<"$entry"
  state="$work/state-${#logs[@]}"
  mkdir "$state"
  status=0
  env -i HOME="$HOME" PATH="$work/bin:/usr/bin:/bin" TMPDIR="$work" STATE="$state" \
    CALLS="$state/calls" ASSET_AREA_APT_LOCK_POLL=1 $environment \
    bash -c '. "$1/scripts/deps.sh"; ensure_packages asset-area-no-such-package' _ "$source_dir" \
    >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$want_status" ] || fail "exit status $status, expected $want_status"
  installs="$(grep -c ' install ' "$state/calls" || true)"
  updates="$(grep -c ' update' "$state/calls" || true)"
  [ "$installs:$updates" = "$want_calls" ] || fail "apt-get install:update calls $installs:$updates, expected $want_calls"
  grep -q -v 'DPkg::Lock::Timeout=0' "$state/calls" && fail "an apt-get call waited inside apt-get, unseen"
  # One pause of ASSET_AREA_APT_LOCK_POLL seconds before each try again.
  pauses="$(cat "$state/sleeps" 2>/dev/null || true)"
  [ "$(grep -c . <<<"$pauses" || true)" -eq "$want_pauses" ] || fail "paused $(grep -c . <<<"$pauses" || true) times, expected $want_pauses"
  [ -z "$(grep -v -x 1 <<<"$pauses" || true)" ] || fail "paused for other than the poll interval: $pauses"
  waits="$(grep -c '^waiting for another package manager run to release its lock (up to [0-9]* s): Could not get lock /var/lib/' "$work/out" || true)"
  if [ "$want_wait" = yes ]; then
    [ "$waits" -eq 1 ] || fail "said $waits times that it waits for the lock, expected once"
  else
    [ "$waits" -eq 0 ] || fail "said it waits for a lock nobody holds"
  fi
  log="$(sed -n 's/^installing: asset-area-no-such-package (apt-get.s output: \(.*\))$/\1/p' "$work/out")"
  [ -n "$log" ] && [ -f "$log" ] || fail "no log named when the install started"
  [ "$log" != /tmp/asset-area-apt.log ] || fail "the log is the shared /tmp/asset-area-apt.log"
  grep -q 'apt-get' "$state/calls" && ! grep -q -E 'Setting up|Unable|lists' "$log" && fail "apt-get's output is not in $log"
  if [ "$want_status" -ne 0 ]; then
    grep -q -F "could not install: asset-area-no-such-package (apt-get's output: $log)" "$work/out" ||
      fail "the failure does not name the run's log"
  fi
  if [ "$case_name" = "lock held past the wait" ]; then
    grep -q 'another package manager run still holds the lock after 2 s' "$work/out" ||
      fail "gave up without saying the lock is still held"
  fi
  logs+=("$log")
done
[ "$(printf '%s\n' "${logs[@]}" | sort -u | wc -l)" -eq "${#cases[@]}" ] || {
  echo "FAILED: two runs shared a log: ${logs[*]}" >&2
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] || exit 1
echo "${#cases[@]} cases: ensure_packages waits for the lock, gives up after the wait, one log per run"
