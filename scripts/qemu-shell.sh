#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots stock OVMF under QEMU into its built-in UEFI Shell with the asset
# area driver on a FAT disk, and prints the console. startup.nsh loads the
# QEMU platform port (which takes the EAIA from QEMU's fw_cfg file
# opt/asset-area/eaia.bin), then the driver, then runs `smbiosview -t 134`,
# AssetAreaInfo.efi (with -w when asked) and `reset -s`. With --port smbus
# it loads the SMBus machine's station stand-in (which programs the blank
# EEPROMs from the same fw_cfg file), then the SMBus port, then the driver.
#
# A machine is a copy of OVMF's variable store (OVMF_VARS_4M.fd): the port
# keeps the EAIA there, so with --machine DIR two runs are two boots of one
# machine. Reset a machine with --reset (or rm -r DIR). The port never takes
# a new image for a machine it already made: booting DIR with an image other
# than the one it was made from (kept as DIR/eaia.bin) says so and resets it.
#
# A saved start (--save-start DIR) is stock OVMF booted once with a blank
# disk to the Shell's prompt and saved there (QEMU's migration to a file).
# With --start DIR, a boot whose machine is still as the start left it (its
# variable store the start's) resumes the start instead of booting OVMF: at
# the prompt the Shell connects every controller again (`connect -r`, what
# the boot manager does at every boot), so the disk that now holds the boot's
# files gets its file system; `map -r` names it FS0 and the boot's
# startup.nsh runs from there. Nothing of the port or the driver ran before
# the save: each boot's image, options and files reach the machine after it.
# A machine's later boot (its store has the port's variables) boots in full,
# without the Shell's countdown: the start keeps "-delay 0" in the store's
# ShellOpt variable.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"

usage() {
  cat <<'USAGE'
usage: scripts/qemu-shell.sh IMAGE.bin|--no-image [options]
  IMAGE.bin                  the EAIA (768 bytes: SER, USR, CON), handed to QEMU as fw_cfg file
                             opt/asset-area/eaia.bin
  --no-image                 boot without an EAIA (the port then publishes no asset device)
  --unchecked-image FILE     hand FILE to QEMU whatever its size (to see the port refuse it)
  --firmware FILE            boot this flash image instead of stock OVMF, one with the port and the
                             driver inside (scripts/build-firmware.sh): startup.nsh then loads nothing.
                             A 4 MiB flash's code image boots with OVMF_VARS_4M.fd, a 2 MiB one's
                             (OVMF_CODE.fd) with OVMF_VARS.fd; code and variables in one file is refused
  --machine DIR              keep the machine (its variable store) in DIR across runs
  --reset                    with --machine: start DIR over as a new machine
  --wipe                     run AssetAreaInfo.efi -w (list, then signal the wipe event group)
  --skip-identity-checks 0|1 set the machine's setting 0x16D (kept by the machine afterwards)
  --no-report-history        the port's error log keeps no report history (fw_cfg file
                             opt/asset-area/no-report-history), as some platforms' logs do
  --add-file FILE            put FILE on the disk too (repeatable), e.g. a driver to load with
                             --shell-command "load FILE"
  --shell-command CMD        one more Shell command before reset -s (repeatable), e.g.
                             "AssetAreaPortCheck.efi" (checks the services against the contract),
                             "AssetAreaInfo.efi -h" or "dmpstore -guid 7A263406-55D0-4F31-8950-F17A1130C9F3"
  --build DIR                build tree to take the images from (default: build)
  --no-build                 use the images in the build tree as they are
  --timeout SECONDS          give up on a boot after this long (default 60)
  --raw                      print the console as it came, terminal escape sequences included
  --port qemu|smbus          the platform port: qemu (the EAIA in a variable, the default) or smbus
                             (the EAIA in q35's SMBus EEPROMs at 0x54-0x56, programmed at every
                             power-on by the station stand-in)
  --smbus-missing-area SER|USR|CON
                             with --port smbus: the fault switch (fw_cfg file
                             opt/asset-area/smbus-missing-area) points that area at an address where
                             no device answers
  --save-start DIR           boot stock OVMF without an image to the Shell's prompt and save the
                             machine there in DIR (no IMAGE.bin: nothing of the port runs)
  --start DIR                a machine still as that saved start left it resumes it (about a
                             fifth of a full boot's CPU); a machine's later boot boots in full
The console is always printed. Exit status: 0 when the port published its asset device, the
driver started and AssetAreaInfo.efi exited 0; 1 when the boot ran but one of these did not
hold (the reason follows the console); 2 for a usage error or an image that is not 768 bytes;
124 when the boot did not end in time.
USAGE
}

me="qemu-shell.sh"
. "$root/scripts/qemu-options.sh"
unchecked="" wipe=0 no_history=0 extra=() added=() save_start="" start=""
script_option() {
  case "$1" in
    --unchecked-image) need_value "$1" "a file" "${2:-}"; unchecked="$2"; taken=2 ;;
    --wipe) wipe=1 ;;
    --no-report-history) no_history=1 ;;
    --add-file)
      need_value "$1" "a file" "${2:-}"; [ -f "$2" ] || usage_error "--add-file $2 is not a file"
      added+=("$2"); taken=2 ;;
    --shell-command) need_value "$1" "a Shell command" "${2:-}"; extra+=("$2"); taken=2 ;;
    --save-start) need_value "$1" "a directory" "${2:-}"; save_start="$2"; taken=2 ;;
    --start) need_value "$1" "a directory" "${2:-}"; start="$2"; taken=2 ;;
    *) return 1 ;;
  esac
}
parse_qemu_options "$@"
if [ -n "$save_start" ]; then
  # The start is stock OVMF to the prompt: whatever a boot brings comes later.
  [ -z "$image$unchecked$machine$firmware$start$skip" ] && [ "$no_image" -eq 0 ] &&
    [ "$wipe$no_history$reset" = 000 ] && [ "${#extra[@]}${#added[@]}" = 00 ] &&
    [ "$port" = qemu ] || usage_error "--save-start takes no image, machine, firmware or boot options"
elif [ -n "$unchecked" ]; then
  [ -z "$image" ] && [ "$no_image" -eq 0 ] || usage_error "--unchecked-image replaces IMAGE.bin and --no-image"
  [ -f "$unchecked" ] || usage_error "--unchecked-image $unchecked is not a file"
else
  require_image
fi
[ -z "$start" ] || [ -z "$firmware" ] || usage_error "--start resumes stock OVMF: not with --firmware"
if [ -n "$start" ] && { [ ! -f "$start/machine.state" ] || [ ! -f "$start/console.raw" ]; }; then
  echo "$me: no saved start in $start (make one with --save-start $start)" >&2
  exit 2
fi
# The EAIA is checked before anything boots: QEMU would hand the port any file.
[ -z "$image" ] || check_eaia_image "$me" "$image"

ovmf_code="${firmware:-/usr/share/OVMF/OVMF_CODE_4M.fd}"
ensure_packages qemu-system-x86 ovmf mtools dosfstools
# Each code image boots with the variable store of its flash size; one no
# store goes with is refused before anything is built.
store="$(firmware_store "$me" "$ovmf_code")" || exit 2
if [ "$no_build" -eq 0 ]; then
  ensure_packages "${BUILD_PACKAGES[@]}"
  build="$(release_tree "$root" "$build")"
  # shellcheck disable=SC2207 # target names have no spaces
  targets=($(port_targets) AssetAreaDxe AssetAreaInfo AssetAreaPortCheck)
  build_saying "$build" \
    "qemu-shell.sh: building the $port platform port, the driver and the Shell applications in $build ..." \
    "${targets[@]}"
fi
port_images "$build"
driver_efi="$build/AssetAreaDxe/AssetAreaDxe.efi"
app_efi="$build/AssetAreaInfo/AssetAreaInfo.efi"
check_efi="$build/AssetAreaInfo/AssetAreaPortCheck.efi"
for f in "$port_efi" $station_efi "$driver_efi" "$app_efi" "$check_efi"; do
  [ -f "$f" ] || { echo "missing $f (build it, or drop --no-build)" >&2; exit 2; }
done
export PATH="$PATH:/usr/sbin:/sbin"

work="$(mktemp -d "${TMPDIR:-/tmp}/qemu-shell.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The serial console carries terminal control: a cursor move starts a new
# line, every other escape sequence and CR goes. A move to where the cursor
# already is goes first: the Shell's echo of typed keys moves before and
# after each key.
clean_text() {
  perl -pe 'BEGIN { $| = 1 }
    my ($out, $row, $col) = ("");
    while (/\G(?:\e\[(\d+);(\d+)H|(\e\[[0-9;=?]*[A-Za-z]|\e)|([\r\n])|([^\e\r\n]+))/gc) {
      if (defined $1) { next if defined $row && $1 == $row && $2 == $col; ($row, $col) = ($1, $2); $out .= $& }
      elsif (defined $4) { $row = undef; $out .= $4 }
      elsif (defined $3) { my $escape = $3; $row = undef if $escape !~ /m$/; $out .= $escape }
      else { $col += length($5) if defined $row; $out .= $5 } }
    $_ = $out; s/\e\[\d+;\d+H(?=[^\e\r\n])/\n/g; s/\e\[[0-9;=?]*[A-Za-z]//g; s/\r//g'
}
clean() {
  if [ "$raw" -eq 1 ]; then
    cat
  else
    clean_text
  fi
}

# The one machine every boot runs, but for its disk and variable store.
# A saved start resumes only on the same devices: change both alike.
disk_kib=2048
machine_qemu() { # usage: machine_qemu DISK VARS
  qemu=(qemu-system-x86_64 -nodefaults -machine q35 -accel tcg -m 256 -display none -no-reboot
        -net none -serial stdio
        -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code"
        -drive "if=pflash,format=raw,unit=1,file=$2"
        -drive "file=$1,format=raw,if=none,id=d0" -device ide-hd,drive=d0,bus=ide.0)
}

# Passes the console through, and answers it: for each FILE PATTERN TEXT in
# turn, TEXT goes to FILE (QEMU's serial input, or its monitor) once the
# console shows PATTERN (a Perl regular expression; an empty one at once).
answer_console() {
  perl -e 'BEGIN { $| = 1 } my @steps = @ARGV; my $seen = "";
    sub answer { while (@steps && ($steps[1] eq "" || $seen =~ /$steps[1]/)) {
        open(my $to, ">", $steps[0]) or die "$steps[0]: $!"; syswrite($to, $steps[2]); close($to);
        splice(@steps, 0, 3); $seen = "" } }
    answer(); while (sysread(STDIN, my $chunk, 4096)) { print $chunk;
      if (@steps) { $seen = substr($seen . $chunk, -200); answer() } }' "$@"
}

# The code image a start was saved with: its path and its checksum (an
# updated OVMF package is another firmware).
code_identity() {
  printf '%s %s\n' "$ovmf_code" "$(cksum <"$ovmf_code")"
}

# The Shell command that stores the Shell's own options in its non-volatile
# ShellOpt variable (the UEFI Shell's variable GUID; UCS-2 with its NUL, as
# hex: the Shell's setvar stores L"..." without one): "-delay 0", so a later
# boot of a machine made from a saved start runs startup.nsh at once, without
# the countdown (whose first second is a busy wait, about 1.4 CPU seconds
# under TCG). The first boot of a machine made from the start resumes it at
# the prompt; a machine not made from a start keeps OVMF's stock store and
# the countdown.
shell_options_command() {
  local hex
  hex="$(perl -e 'print unpack("H*", pack("v*", unpack("C*", $ARGV[0]), 0))' 'Shell -delay 0')"
  echo "setvar ShellOpt -guid 158DEF5A-F656-419C-B027-7A3192C079D2 -nv -bs =$hex"
}

if [ -n "$save_start" ]; then
  # The blank disk is the boots' disk before it holds anything: no file
  # system the firmware or the Shell could have read ahead of the boot.
  truncate -s "${disk_kib}K" "$work/disk.img"
  cp "$store" "$work/vars.fd"
  machine_qemu "$work/disk.img" "$work/vars.fd"
  mkfifo "$work/keys" "$work/monitor.in" "$work/monitor.out"
  qemu+=(-chardev "pipe,id=monitor,path=$work/monitor" -mon chardev=monitor)
  state="$work/machine.state"
  set +e
  trap - ERR # QEMU's status is judged below
  # The key ends the countdown. At the prompt the Shell's ShellOpt variable
  # goes into the store (below), then at the next prompt the machine is
  # saved (complete once renamed) and QEMU quits.
  timeout --kill-after=5 "$timeout_s" "${qemu[@]}" 0<>"$work/keys" 3<>"$work/monitor.out" |
    tee "$work/console.raw" |
    answer_console "$work/keys" 'to skip \S*startup\.nsh' ' ' \
      "$work/keys" 'Shell> ' "$(shell_options_command)"$'\r' \
      "$work/monitor.in" 'Shell> ' "migrate \"exec:cat > '$state.part' && mv '$state.part' '$state'\"
quit
" >/dev/null
  status=${PIPESTATUS[0]}
  set -e
  for _ in $(seq 100); do [ -f "$state" ] || sleep 0.05; done
  if [ "$status" -ne 0 ] || [ ! -f "$state" ]; then
    clean_text <"$work/console.raw" >&2 || true
    echo "$me: could not save the machine at the Shell's prompt (QEMU exit status $status)" >&2
    exit 1
  fi
  mkdir -p "$save_start"
  rm -f "$save_start/machine.state"
  cp "$work/vars.fd" "$save_start/$(basename "$store")"
  # A resumed boot shows the start's console up to its first prompt, as
  # before the ShellOpt line.
  perl -0777 -pe 's/^(.*?Shell> ).*\z/$1/s' "$work/console.raw" >"$save_start/console.raw"
  code_identity >"$save_start/code"
  mv "$state" "$save_start/machine.state"
  echo "$me: stock OVMF saved at the Shell's prompt in $save_start"
  exit 0
fi

if [ -n "$start" ]; then
  [ "$(cat "$start/code" 2>/dev/null)" = "$(code_identity)" ] ||
    { echo "$me: the start in $start is not of $ovmf_code" >&2; exit 2; }
  # A new machine starts from the start's store, not the stock one.
  vars="$(machine_store "$me" "$machine" "$image" "$reset" "$work" "$start/$(basename "$store")")"
  cmp -s "$vars" "$start/$(basename "$store")" || start="" # a later boot: in full
else
  vars="$(machine_store "$me" "$machine" "$image" "$reset" "$work" "$store")"
fi

# The Shell runs startup.nsh from the first FAT file system (fs0:) after a
# 5-second countdown, which a key ends (below); Shell scripts want CR LF
# line ends.
{
  echo "fs0:"
  if [ -z "$firmware" ]; then
    # The station first: the port reads what it programmed.
    [ -z "$station_efi" ] || echo "load $(basename "$station_efi")"
    echo "load $port_name.efi"
    echo "load AssetAreaDxe.efi"
  fi
  echo "smbiosview -t 134"
  if [ "$wipe" -eq 1 ]; then
    echo "AssetAreaInfo.efi -w"
  else
    echo "AssetAreaInfo.efi"
  fi
  echo "echo \"AssetAreaInfo exit status: %lasterror%\""
  for command in "${extra[@]}"; do
    echo "$command"
  done
  echo "reset -s"
} | sed 's/$/\r/' >"$work/startup.nsh"
disk="$work/disk.img"
mkfs.fat -C -n ASSETAREA "$disk" "$disk_kib" >/dev/null
mcopy -i "$disk" "$work/startup.nsh" "$port_efi" $station_efi "$driver_efi" "$app_efi" "$check_efi" ${added[@]+"${added[@]}"} ::/

machine_qemu "$disk" "$vars"
[ -z "$start" ] || qemu+=(-incoming "exec:cat '$start/machine.state'")
[ -z "$image$unchecked" ] || qemu+=(-fw_cfg "name=opt/asset-area/eaia.bin,file=$image$unchecked")
[ -z "$skip" ] || qemu+=(-fw_cfg "name=opt/asset-area/skip-identity-checks,string=$skip")
[ "$no_history" -eq 0 ] || qemu+=(-fw_cfg "name=opt/asset-area/no-report-history,string=1")
add_port_fw_cfg

# Any key but ESC ends the Shell's countdown at once: one space goes to the
# serial console when the countdown shows, so nothing before the Shell reads
# it (the console passes through unchanged). A resumed start is at the
# prompt: the Shell takes its lines as typed. A key that reaches the serial
# port while QEMU still loads the machine is lost (the port becomes the saved
# one), and only one fits there: the first key is a spare line end.
keys="$work/keys"
mkfifo "$keys"
console="$work/console.raw"
if [ -n "$start" ]; then
  cp "$start/console.raw" "$console"
  clean <"$console"
  answer=("$keys" '' $'\rconnect -r\rmap -r\rfs0:\\startup.nsh\r')
else
  : >"$console"
  answer=("$keys" 'to skip \S*startup\.nsh' ' ')
fi
set +e
trap - ERR # QEMU's status is judged below
timeout --kill-after=5 "$timeout_s" "${qemu[@]}" 0<>"$keys" | tee -a "$console" | answer_console "${answer[@]}" | clean
status=${PIPESTATUS[0]}
set -e
# The Shell's last line ("Reset with ...") has no line end: give it one, so
# what the caller prints next starts on a line of its own.
[ -z "$(tail -c 1 "$console")" ] || echo
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "$me: the boot did not end within $timeout_s s (timed out)" >&2
  exit 124
fi
if [ "$status" -ne 0 ]; then
  echo "$me: QEMU exited with status $status" >&2
  exit "$status"
fi

# The console is the only witness of what happened in the firmware: the
# boot worked when the port published its asset device, the driver started
# and AssetAreaInfo.efi exited 0 (the Shell's own lines, and the port's).
lines="$work/console.txt"
clean_text <"$console" >"$lines"
failed() {
  echo "$me: $1" >&2
  exit 1
}
if ! grep -q '^FS0:\\> reset -s' "$lines"; then
  failed "the Shell did not reach reset -s (see the console above)"
fi
no_device="$(grep -m1 "$port_name: .*no asset device" "$lines" || true)"
[ -z "$no_device" ] || failed "the port published no asset device: ${no_device#"$port_name: "}"
if [ -z "$firmware" ] && ! grep -q "^Image 'FS0:\\\\AssetAreaDxe\.efi' loaded at .* - Success" "$lines"; then
  reason="$(grep -m1 "^Image 'FS0:\\\\AssetAreaDxe\.efi' error" "$lines" || true)"
  failed "the driver did not start${reason:+: $reason}"
fi
app_status="$(sed -n '/^AssetAreaInfo exit status: /{s///;p;q}' "$lines")"
[ "$app_status" = "0x0" ] || failed "AssetAreaInfo.efi exited ${app_status:-without a status line}"
