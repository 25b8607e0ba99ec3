#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Writes docs/eaia-commands.md from the help of every eaia command, so the
# reference cannot drift from the tool (a test compares them).
# Usage: scripts/eaia-commands-doc.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
eaia="$build/Tools/eaia/eaia"
out="$root/docs/eaia-commands.md"
{
  echo "# eaia commands"
  echo
  echo "Every command, option and exit status of \`eaia\`, as \`eaia COMMAND --help\`"
  echo "prints them (regenerate with \`scripts/eaia-commands-doc.sh BUILD_DIR\`)."
  echo "The JSON documents are in [eaia-json.md](eaia-json.md), the description and"
  echo "scenario formats in [eaia-description.md](eaia-description.md)."
  for command in "" make show check describe set diff boot smbios machine device "device read" \
    "device check" "device write"; do
    echo
    if [ -z "$command" ]; then echo "## eaia"; else echo "## eaia $command"; fi
    echo
    echo '```'
    # shellcheck disable=SC2086
    "$eaia" $command --help | sed "s|$root/samples|samples|g"
    echo '```'
  done
} >"$out"
echo "wrote $out"
