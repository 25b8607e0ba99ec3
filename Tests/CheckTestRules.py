#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Holds every test of a build tree to two rules: it has a timeout, so a
driver that loops fails one test quickly instead of holding the run; and
its name is the same in every build (no parameter bytes, no bare index).
usage: CheckTestRules.py CTEST BUILD_DIR"""
import json
import re
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                         capture_output=True, text=True).stdout
tests = json.loads(listing)["tests"]
problems = []
for test in tests:
    name = test["name"]
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    if not properties.get("TIMEOUT"):
        problems.append(f"{name}: no TIMEOUT")
    if re.search(r"GetParam|TypeParam|#|\s", name) or re.search(r"/\d+$", name):
        problems.append(f"{name}: not a stable, readable name")
if len(tests) < 2:
    problems.append(f"only {len(tests)} tests listed in {build}")
for line in problems:
    print(line)
print(f"{len(tests)} tests, {len(problems)} problems")
sys.exit(1 if problems else 0)
