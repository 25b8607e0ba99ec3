#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Holds docs/behaviours.md to the tree: every file a row names exists, every
test name given after a test file in parentheses is a test that file
defines, and every source file of the driver appears in some row.

  check_behaviour_map.py SOURCE_DIR
"""
import os
import re
import sys

DRIVER_DIRS = ("AssetAreaCore", "AssetAreaDxe")
# A backticked path, optionally followed by test names in parentheses.
ENTRY_RE = re.compile(r"`([\w./-]+/[\w.-]+)`(?: \(([^)]*)\))?")


def main():
    source = sys.argv[1]
    path = os.path.join(source, "docs", "behaviours.md")
    with open(path, encoding="utf-8") as f:
        rows = [line for line in f if line.startswith("| ") and not line.startswith("| Behaviour")]
    problems = []
    named = set()
    for row in rows:
        for match in ENTRY_RE.finditer(row):
            name, tests = match.group(1), match.group(2)
            named.add(name)
            full = os.path.join(source, name)
            if not os.path.isfile(full):
                problems.append(f"{name}: no such file")
                continue
            if tests:
                text = open(full, encoding="utf-8").read()
                for test in (t.strip() for t in tests.split(",")):
                    if not re.search(r"\b" + re.escape(test) + r"\b", text):
                        problems.append(f"{name}: no test {test}")
    for directory in DRIVER_DIRS:
        for entry in sorted(os.listdir(os.path.join(source, directory))):
            name = f"{directory}/{entry}"
            if entry.endswith((".cpp", ".h", ".h.in")) and name not in named:
                problems.append(f"{name}: a driver source no row names")
    if not rows:
        problems.append("no rows")
    for problem in problems:
        print(f"docs/behaviours.md: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
