#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Holds every test of a build tree to two rules: it has a timeout, so a
driver that loops fails one test quickly instead of holding the run; and
its name is the same in every build (no parameter bytes, no bare index).
A test that runs several GoogleTest cases (Tests/GTestGroups.cmake) names
each in its --gtest_filter, and each case's name is held to the same rule:
a filter with a wildcard or an exclusion would hide them.
usage: CheckTestRules.py CTEST BUILD_DIR"""
import json
import re
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                         capture_output=True, text=True).stdout
tests = json.loads(listing)["tests"]


def unstable(name):
    return re.search(r"GetParam|TypeParam|#|\s", name) or re.search(r"/\d+$", name)


problems = []
cases = 0
for test in tests:
    name = test["name"]
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    if not properties.get("TIMEOUT"):
        problems.append(f"{name}: no TIMEOUT")
    if unstable(name):
        problems.append(f"{name}: not a stable, readable name")
    for argument in test.get("command", [])[1:]:
        if not argument.startswith("--gtest_filter="):
            continue
        filter_ = argument[len("--gtest_filter="):]
        if re.search(r"[*?-]", filter_) or not filter_:
            problems.append(f"{name}: its filter does not name its cases one by one: {filter_}")
            continue
        for case in filter_.split(":"):
            cases += 1
            if unstable(case) or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]+", case):
                problems.append(f"{name}: case {case}: not a stable, readable name")
if len(tests) < 2:
    problems.append(f"only {len(tests)} tests listed in {build}")
for line in problems:
    print(line)
print(f"{len(tests)} tests ({cases} GoogleTest cases in them), {len(problems)} problems")
sys.exit(1 if problems else 0)
