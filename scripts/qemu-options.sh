# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by scripts/qemu-shell.sh and scripts/qemu-boot.sh (after deps.sh):
# the options both take, parsed and checked one way, so the same mistake
# gets the same answer from both (usage_error: one line, status 2).
#
# The calling script defines usage and script_option, sets the defaults it
# differs in after sourcing this file (timeout_s), then calls
# parse_qemu_options "$@".
# script_option OPTION [VALUE...] takes an option of the script's own: it
# returns 1 when OPTION is not one, else sets taken to the number of words
# it used (1, or 2 with a value).
#
# What parse_qemu_options sets: image (IMAGE.bin), no_image, firmware,
# machine, reset, skip (the setting 0x16D: "", 0 or 1), build, no_build,
# timeout_s, raw, port (qemu or smbus) and missing_area (the SMBus port's
# fault switch: "", SER, USR or CON).

image="" no_image=0 firmware="" machine="" reset=0 skip="" build="$root/build" no_build=0 raw=0
timeout_s=60 port=qemu missing_area=""

# usage: parse_qemu_options "$@"
parse_qemu_options() {
  while [ $# -gt 0 ]; do
    taken=1
    case "$1" in
      -h|--help) usage; exit 0 ;;
      --no-image) no_image=1 ;;
      --firmware)
        need_value "$1" "a file" "${2:-}"; firmware="$2"; taken=2
        [ -f "$firmware" ] || usage_error "--firmware $firmware is not a file" ;;
      --machine) need_value "$1" "a directory" "${2:-}"; machine="$2"; taken=2 ;;
      --reset) reset=1 ;;
      --skip-identity-checks)
        need_value "$1" "0 or 1" "${2:-}"; skip="$2"; taken=2
        [ "$skip" = 0 ] || [ "$skip" = 1 ] || usage_error "--skip-identity-checks takes 0 or 1" ;;
      --build) need_value "$1" "a directory" "${2:-}"; build="$2"; taken=2 ;;
      --no-build) no_build=1 ;;
      --timeout)
        need_value "$1" "a number of seconds" "${2:-}"; timeout_s="$2"; taken=2
        [[ "$timeout_s" =~ ^[1-9][0-9]*$ ]] || usage_error "--timeout takes a whole number of seconds" ;;
      --raw) raw=1 ;;
      --port)
        need_value "$1" "qemu or smbus" "${2:-}"; port="$2"; taken=2
        [ "$port" = qemu ] || [ "$port" = smbus ] || usage_error "--port takes qemu or smbus" ;;
      --smbus-missing-area)
        need_value "$1" "SER, USR or CON" "${2:-}"; missing_area="$2"; taken=2
        case "$missing_area" in
          SER|USR|CON) ;;
          *) usage_error "--smbus-missing-area takes SER, USR or CON" ;;
        esac ;;
      -*) script_option "$@" || usage_error "unknown option $1" ;;
      *) [ -z "$image" ] || usage_error "one image only"; image="$1" ;;
    esac
    shift "$taken"
  done
  [ "$no_image" -eq 0 ] || [ -z "$image" ] || usage_error "an image and --no-image"
  [ "$reset" -eq 0 ] || [ -n "$machine" ] || usage_error "--reset needs --machine DIR"
  [ -z "$missing_area" ] || [ "$port" = smbus ] || usage_error "--smbus-missing-area needs --port smbus"
  if [ -n "$machine" ] && [ -e "$machine" ] && [ ! -d "$machine" ]; then
    usage_error "--machine $machine exists and is not a directory"
  fi
}

# Refuses a command line that names no image: the boot needs IMAGE.bin or
# --no-image.
# usage: require_image
require_image() {
  [ -n "$image" ] || [ "$no_image" -eq 1 ] || usage_error "no image given (an EAIA .bin, or --no-image)"
}

# What each platform port is made of, for a build tree BUILD: port_name (the
# image and the prefix of its console lines), port_efi, and station_efi
# (the SMBus machine's station stand-in, which programs its blank EEPROMs
# at every power-on; empty for the QEMU port).
# usage: port_images BUILD
port_images() {
  case "$port" in
    qemu)
      port_name=AssetAreaQemuPlatform
      port_efi="$1/Platforms/Qemu/AssetAreaQemuPlatform.efi"
      station_efi="" ;;
    smbus)
      port_name=AssetAreaSmbusPlatform
      port_efi="$1/Platforms/Smbus/AssetAreaSmbusPlatform.efi"
      station_efi="$1/Platforms/SmbusStation/AssetAreaSmbusStation.efi" ;;
  esac
}

# The build targets of the port's images (the .efi files, or with ffs the
# firmware files).
# usage: port_targets [ffs]
port_targets() {
  local suffix=""
  [ "${1:-}" != ffs ] || suffix=Ffs
  case "$port" in
    qemu) echo "AssetAreaQemuPlatform$suffix" ;;
    smbus) echo "AssetAreaSmbusPlatform$suffix AssetAreaSmbusStation$suffix" ;;
  esac
}

# The fw_cfg files of the port's own options, appended to the array qemu.
# usage: add_port_fw_cfg
add_port_fw_cfg() {
  [ -z "$missing_area" ] || qemu+=(-fw_cfg "name=opt/asset-area/smbus-missing-area,string=$missing_area")
}
