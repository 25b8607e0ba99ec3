#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Compiler launcher of the targets a tree compiles for diagnostics only (the
# boot runners of a tree with ASSET_AREA_BOOT_RUNNERS=OFF, Tests/CMakeLists.txt):
# runs the compile command it is given with -fsyntax-only, so the compiler
# parses, instantiates and reports with the target's own flags (warnings
# are errors where the tree says so) but generates no code; then leaves an
# empty object file, so that ninja counts the step done until a source or a
# header changes (the dependency file is written as for a compile).
set -eu
object=""
previous=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then
    object="$argument"
  fi
  previous="$argument"
done
"$@" -fsyntax-only
if [ -n "$object" ]; then
  : >"$object"
fi
