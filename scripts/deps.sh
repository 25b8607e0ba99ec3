# Sourced by the project's scripts: installs the Debian packages a stage
# needs, only when some are missing (apt-get update runs once, then).
# usage: ensure_packages pkg...

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/tmp/asset-area-apt.log 2>&1; then
    $sudo apt-get update >>/tmp/asset-area-apt.log 2>&1
    $sudo apt-get install -y --no-install-recommends "${missing[@]}" >>/tmp/asset-area-apt.log 2>&1 || {
      echo "could not install: ${missing[*]} (see /tmp/asset-area-apt.log)" >&2
      return 1
    }
  fi
}

# What building the driver, the host firmware, the tool and the tests needs.
BUILD_PACKAGES=(cmake ninja-build g++ clang lld llvm libgtest-dev libgmock-dev
                libcli11-dev nlohmann-json3-dev libfmt-dev zlib1g-dev llvm-14-dev python3
                python3-jsonschema)
