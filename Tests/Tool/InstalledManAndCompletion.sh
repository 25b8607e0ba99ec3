#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The component eaia installs a man page for eaia and for each of its
# commands, and a bash completion: every command has its page, every option
# of a command is on it and is offered by the completion, and so are the tag
# names `set` and `boot --get` take.
#   InstalledManAndCompletion.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/eaia-man.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component eaia >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  exit 1
}
prefix="$work/prefix"
eaia="$prefix/bin/eaia"
man="$prefix/share/man/man1"
completion="$prefix/share/bash-completion/completions/eaia"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The commands, the options of one (from its help), the tag names of set's help.
# A command of commands (device) counts each of its commands as device-read.
# Each help is asked for once (the commands' and the options' lists read the
# same ones; an instrumented tool's start is most of a sanitizer run's cost).
help_of() {
  local file="$work/help.${*// /-}"
  [ -f "$file" ] || { "$eaia" "$@" --help >"$file.new" && mv "$file.new" "$file"; }
  cat "$file"
}
subcommands() { help_of "$@" | sed -n '/^Subcommands:/,/^$/s/^  \([a-z]\+\) .*/\1/p'; }
commands() {
  for command in $(subcommands); do
    echo "$command"
    for sub in $(subcommands "$command"); do echo "$command-$sub"; done
  done
}
options() { help_of ${1//-/ } | sed -n '/^Options:/,/^$/s/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'; }
tag_names() { help_of set | sed -n '/^Tag names:/,/^$/p' | grep -o '[A-Z][A-Z0-9_]* (0x' | cut -d' ' -f1; }

# What the completion offers for a command line being typed (bash splits the
# words at blanks and at ':', as COMP_WORDBREAKS says).
cat >"$work/complete.sh" <<'COMPLETE'
. "$1"
COMP_LINE=$2
COMP_POINT=${#2}
read -r -a COMP_WORDS <<<"${2//:/ : }"
case $2 in *" " | *":") COMP_WORDS+=("") ;; esac
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_eaia
printf '%s\n' "${COMPREPLY[@]}"
COMPLETE
offered() { bash "$work/complete.sh" "$completion" "$1"; }

[ -s "$man/eaia.1" ] || fail "no eaia.1 in $man"
[ -s "$completion" ] || fail "no bash completion at $completion"
all="$(commands)"
[ "$(wc -l <<<"$all")" -ge 9 ] || fail "eaia --help lists only: $all"
top="$(offered "eaia ")"
index="$(sed 's/\\-/-/g' "$man/eaia.1")"
for command in $all; do
  page="$man/eaia-$command.1"
  [ -s "$page" ] || fail "no man page eaia-$command.1"
  warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || fail "eaia-$command.1: $warnings"
  grep -q -F "eaia-$command" <<<"$index" || fail "eaia.1 does not name eaia-$command"
  case $command in
    *-*)
      group=${command%%-*}
      grep -q -x -F -- "${command#*-}" <<<"$(offered "eaia $group ")" ||
        fail "the completion of 'eaia $group ' lacks ${command#*-}" ;;
    *) grep -q -x -F -- "$command" <<<"$top" || fail "the completion of 'eaia ' lacks $command" ;;
  esac
  source_text="$(sed 's/\\-/-/g' "$page")"
  offered_options="$(offered "eaia ${command//-/ } -")"
  for option in $(options "$command"); do
    grep -q -F -- "$option" <<<"$source_text" || fail "eaia-$command.1 lacks $option"
    grep -q -x -F -- "$option" <<<"$offered_options" ||
      fail "the completion of 'eaia $command -' lacks $option"
  done
done
change_tags="$(offered "eaia set board.bin con:") $(offered "eaia set board.bin ser:")"
lookup_tags="$(offered "eaia boot --get con:") $(offered "eaia boot --get ser:")"
for tag in $(tag_names); do
  grep -q -w -F -- "$tag=" <<<"$change_tags" || fail "the completion of a set change lacks $tag="
  grep -q -w -F -- "$tag" <<<"$lookup_tags" || fail "the completion of boot --get lacks $tag"
done
values="$(offered "eaia boot --image ")"
[ "$(echo $values)" = "efi host" ] || fail "boot --image offers: $values"
# Values that are no file names are not completed as files (the working
# directory holds files, so a file completion would show).
touch "$work/a-file"
cd "$work"
values="$(offered "eaia boot --fail-area ")"
[ "$(echo $values)" = "ser usr con" ] || fail "boot --fail-area offers: $values"
for option in --fail-at --fail-read-at --fail-write-at; do
  values="$(offered "eaia boot $option ")"
  [ "$(echo $values)" = "ser: usr: con:" ] || fail "boot $option offers: $values"
  values="$(offered "eaia boot $option con:")"
  [ -z "$values" ] || fail "boot $option con: offers: $values"
done
for option in --fail-read --fail-reads-from --time-limit --setting; do
  values="$(offered "eaia boot $option ")"
  [ -z "$values" ] || fail "boot $option offers: $values"
done
values="$(offered "eaia boot --save a-")"
[ "$values" = "a-file" ] || fail "boot --save offers: $values"
echo "man pages and completion of $(wc -w <<<"$all") commands installed"
