# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by the project's scripts: installs the Debian packages a stage
# needs, only when some are missing (apt-get update runs once, then), and
# builds and tests a configured tree quietly.
# usage: ensure_packages pkg...
#
# apt-get's output goes to a new log for each install (mktemp), named when
# the install starts and when it fails. When another package manager run holds the dpkg or the
# package lists lock (a new machine upgrading itself at first boot), it says
# so and waits for the lock, up to ASSET_AREA_APT_LOCK_WAIT seconds (default
# 600), trying again every ASSET_AREA_APT_LOCK_POLL seconds (default 5).

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local log status=0
  log="$(mktemp "${TMPDIR:-/tmp}/asset-area-apt.XXXXXX")"
  echo "installing: ${missing[*]} (apt-get's output: $log)"
  export DEBIAN_FRONTEND=noninteractive
  apt_get_waiting "$log" install -y --no-install-recommends "${missing[@]}" || status=$?
  if [ "$status" -eq 1 ]; then
    status=0
    apt_get_waiting "$log" update || status=$?
    [ "$status" -eq 2 ] || {
      status=0
      apt_get_waiting "$log" install -y --no-install-recommends "${missing[@]}" || status=$?
    }
  fi
  if [ "$status" -ne 0 ]; then
    echo "could not install: ${missing[*]} (apt-get's output: $log)" >&2
    return 1
  fi
}

# Runs apt-get ARGUMENT... (through sudo when not root), its output appended
# to LOG. While another run holds a lock apt-get needs, tries again until
# ASSET_AREA_APT_LOCK_WAIT seconds have passed, saying so once. Returns 1
# when apt-get failed, 2 when the lock was still held at the end.
# usage: apt_get_waiting LOG ARGUMENT...
apt_get_waiting() {
  local log="$1"
  shift
  local sudo=() waited=0 said=0 start
  local limit="${ASSET_AREA_APT_LOCK_WAIT:-600}" poll="${ASSET_AREA_APT_LOCK_POLL:-5}"
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  while :; do
    start="$(stat -c %s "$log")"
    if "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=0 "$@" >>"$log" 2>&1; then
      return 0
    fi
    # apt-get's words for a lock another process holds: the dpkg frontend
    # lock (install) and the lists lock (update).
    tail -c +"$((start + 1))" "$log" |
      grep -q -E 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock directory' ||
      return 1
    if [ "$waited" -ge "$limit" ]; then
      echo "another package manager run still holds the lock after $waited s" >&2
      return 2
    fi
    if [ "$said" -eq 0 ]; then
      echo "waiting for another package manager run to release its lock (up to $limit s): $(tail -c +"$((start + 1))" "$log" | grep -m1 -o 'Could not get lock.*')" >&2
      said=1
    fi
    sleep "$poll"
    waited=$((waited + poll))
  done
}

# What building the driver, the host firmware, the tool and the tests needs.
BUILD_PACKAGES=(cmake ninja-build g++ clang lld llvm libgtest-dev libgmock-dev
                libcli11-dev nlohmann-json3-dev libfmt-dev zlib1g-dev llvm-14-dev python3
                python3-jsonschema liblzma-dev)

# The build tree BUILD (absolute, or relative to the caller's working
# directory, as a user's --build DIR is) made ready for ninja: configured
# with the preset release of the source tree ROOT when it has no build.ninja
# yet, as it is otherwise. Prints its absolute path.
# usage: build="$(release_tree ROOT BUILD)"
release_tree() {
  local root="$1" build="$2"
  mkdir -p "$build" || return 1
  build="$(cd "$build" && pwd)" || return 1
  if [ ! -f "$build/build.ninja" ]; then
    echo "${0##*/}: configuring $build with the preset release (first run)" >&2
    (cd "$root" && cmake --preset release -B "$build" >/dev/null) || return 1
  fi
  printf '%s\n' "$build"
}

# A usage error, answered the same way by every script: one line for what is
# wrong, the script's usage line (the first line of its usage function),
# status 2.
# usage: usage_error MESSAGE
usage_error() {
  echo "${0##*/}: $1" >&2
  echo "$(usage | head -n 1)   (--help lists them)" >&2
  exit 2
}

# Refuses, as a usage error, an option OPTION given no value: VALUE is empty
# or is the next option (--machine --wipe). WHAT says what it needs.
# usage: need_value OPTION WHAT VALUE
need_value() {
  [ -n "$3" ] && [ "${3#--}" = "$3" ] || usage_error "$1 needs $2"
}

# Builds the configured tree BUILD, the log in BUILD/build.log; when the
# build fails, its first errors and the log's path go to standard error.
# usage: build_quietly BUILD [ninja argument...]
build_quietly() {
  local build="$1"
  shift
  ninja -C "$build" "$@" >"$build/build.log" 2>&1 || {
    grep -E -B2 -A12 'error:|FAILED:' "$build/build.log" | head -n 60 >&2
    echo "${0##*/}: the build in $build failed; the full log is $build/build.log" >&2
    return 1
  }
}

# Runs the test preset PRESET of the tree in ROOT, the output in LOG; prints
# the summary, or, when a test fails, every line but those of passed tests
# to standard error.
# usage: test_quietly ROOT PRESET LOG [ctest argument...]
test_quietly() {
  local root="$1" preset="$2" log="$3"
  shift 3
  if ! (cd "$root" && ctest --preset "$preset" "$@") >"$log" 2>&1; then
    grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+:.* Passed)' "$log" >&2
    return 1
  fi
  grep -E 'tests passed|Total Test time' "$log"
}

# Builds TARGETS of the configured tree BUILD for a user's command; says
# MESSAGE on standard error first when there is anything to build, since the
# first build takes a while. A failed build says why (build_quietly); the
# warnings of a build that worked are shown, counted, and not fatal.
# (grep reads the whole dry run: with -q it would stop at the first line and
# the dry run, killed by SIGPIPE, would fail the pipeline under pipefail.)
# usage: build_saying BUILD MESSAGE TARGET...
build_saying() {
  local build="$1" message="$2"
  shift 2
  if ninja -C "$build" -n "$@" | grep '^\[' >/dev/null; then
    echo "$message" >&2
  fi
  build_quietly "$build" "$@"
  local warnings
  warnings="$(grep -c 'warning:' "$build/build.log" || true)"
  if [ "$warnings" -gt 0 ]; then
    grep -A3 'warning:' "$build/build.log" | head -n 40 >&2
    echo "${0##*/}: the build gave $warnings compiler warnings (not errors); the full log is $build/build.log" >&2
  fi
}

# Refuses, with one line and exit 2, an EAIA image QEMU would hand the port
# as it is: a missing file, a directory, an unreadable file, any size but 768.
# usage: check_eaia_image SCRIPT_NAME IMAGE
check_eaia_image() {
  local me="$1" image="$2" size
  if [ -d "$image" ]; then
    echo "$me: $image is a directory, not an EAIA image" >&2
    exit 2
  elif [ ! -e "$image" ]; then
    echo "$me: no such file: $image" >&2
    exit 2
  elif [ ! -f "$image" ] || [ ! -r "$image" ]; then
    echo "$me: $image is not a readable regular file" >&2
    exit 2
  fi
  size="$(stat -c %s "$image")"
  if [ "$size" -ne 768 ]; then
    echo "$me: $image is $size bytes; an EAIA image is 768 (SER, USR, CON: 256 bytes each)" >&2
    exit 2
  fi
}

# The stock variable store that goes with the flash image CODE: OVMF's code
# and its variables fill one flash device of 2 or 4 MiB (OVMF_CODE.fd with
# OVMF_VARS.fd, OVMF_CODE_4M.fd with OVMF_VARS_4M.fd); a code image booted
# with the other size's store hangs in the firmware. Refuses, with one line
# and exit 2, an image of code and variables in one file (OVMF.fd) and an
# image no store fills up. Prints the store's path.
# usage: store="$(firmware_store SCRIPT_NAME CODE)" || exit 2
firmware_store() {
  local me="$1" code="$2" size store
  # A first volume of the variable store's file system (FFF12B8D-7696-4C8B-A985-2747075B4F50).
  size="$(stat -L -c %s "$code")"
  if [ "$(od -An -tx1 -j16 -N16 "$code" | tr -d ' \n')" = "8d2bf1ff96768b4ca9852747075b4f50" ]; then
    if [ "$(od -An -tu8 -j32 -N8 "$code" | tr -d ' ')" = "$size" ]; then
      echo "$me: $code is a variable store (like OVMF_VARS.fd), not a code image" >&2
      exit 2
    fi
    echo "$me: $code holds the code and the variables in one file (like OVMF.fd): boot a code image with its own store instead, e.g. /usr/share/OVMF/OVMF_CODE_4M.fd (scripts/build-firmware.sh --stock takes one)" >&2
    exit 2
  fi
  for store in /usr/share/OVMF/OVMF_VARS_4M.fd /usr/share/OVMF/OVMF_VARS.fd; do
    case $((size + $(stat -L -c %s "$store"))) in
      2097152 | 4194304) printf '%s\n' "$store"; return 0 ;;
    esac
  done
  echo "$me: $code is $size bytes: not an OVMF code image of a 2 or 4 MiB flash (OVMF_CODE.fd, 1966080 bytes, goes with OVMF_VARS.fd; OVMF_CODE_4M.fd, 3653632 bytes, with OVMF_VARS_4M.fd)" >&2
  exit 2
}

# The variable store of the machine a QEMU boot runs, a copy of the stock
# STORE (firmware_store): DIR/<its name> for a kept machine (--machine DIR),
# else a new one in WORK. A kept machine remembers the image it was made
# from (DIR/eaia.bin); a new image is a new machine (the port never replaces
# the EAIA it made), so the store is reset and the script says so. Prints
# the store's path.
# usage: machine_store SCRIPT_NAME MACHINE_DIR IMAGE RESET(0|1) WORK [STORE]
machine_store() {
  local me="$1" machine="$2" image="$3" reset="$4" work="$5"
  local store="${6:-/usr/share/OVMF/OVMF_VARS_4M.fd}" vars
  if [ -n "$machine" ]; then
    mkdir -p "$machine"
    vars="$machine/$(basename "$store")"
    [ "$reset" -eq 0 ] || rm -f "$vars" "$machine/eaia.bin"
    if [ -n "$image" ] && [ -f "$vars" ] && [ -f "$machine/eaia.bin" ] &&
      ! cmp -s "$image" "$machine/eaia.bin"; then
      echo "$me: $image is not the image machine $machine was made from: a new image needs a new machine, so the machine is reset" >&2
      rm -f "$vars"
    fi
    [ -f "$vars" ] || [ -z "$image" ] || cp "$image" "$machine/eaia.bin"
  else
    vars="$work/$(basename "$store")"
  fi
  [ -f "$vars" ] || cp "$store" "$vars"
  printf '%s\n' "$vars"
}

# Any failure of a script that sources this file ends with one line naming
# the command that failed (set -e alone exits in silence).
trap 'echo "${0##*/}: stopped: \`$BASH_COMMAND\` failed with status $? (line $LINENO)" >&2' ERR
