#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Fails when a C or C++ source of the tree differs from what clang-format
# makes of it with the committed .clang-format; prints the files and the
# first lines of the difference. Fix with: scripts/check-format.sh --fix
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.c' '*.cpp' '*.h' | sort -u)
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) \
    -type f -print | sed 's|^\./||' | sort)
fi
# A file listed by git but deleted in the work tree is not ours to check.
existing=()
for f in "${files[@]}"; do
  [ -f "$f" ] && existing+=("$f")
done

if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${existing[@]}"
  exit 0
fi

# One clang-format for every file (a process per file cost six times the
# CPU); only when it finds a difference are the files looked at one by one.
if clang-format --dry-run -Werror "${existing[@]}" >/dev/null 2>&1; then
  echo "format: ${#existing[@]} files as .clang-format wants them"
  exit 0
fi
bad=()
for f in "${existing[@]}"; do
  if ! clang-format "$f" | cmp -s - "$f"; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -ne 0 ]; then
  echo "not formatted with .clang-format (scripts/check-format.sh --fix):" >&2
  for f in "${bad[@]}"; do
    echo "  $f" >&2
    clang-format "$f" | diff -u "$f" - | head -n 20 >&2 || true
  done
  exit 1
fi
echo "format: ${#existing[@]} files as .clang-format wants them"
