#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs the commands whose output the README and the guides show, and fails
when a shown block no longer matches what the command prints.

A checked block is a fenced code block right after one of these comments:

  <!-- check: output NAME: COMMAND -->   the block is what COMMAND prints
  <!-- check: session NAME -->          a console block: lines "$ COMMAND",
                                         each followed by what it prints

A line "[...]" in a block stands for any number of lines. Addresses that
change from boot to boot are masked on both sides. A session command ending
in "# exits N" must exit with N, every other command with 0 (pipelines under
pipefail). Sessions of one file build on each other: the earlier ones run
first, unchecked, in the same scratch folder.

Commands run in a scratch folder that looks like the top of the source tree
to them: samples/ is the source tree's, eaia is the tree's under test, and
scripts/ holds stand-ins that run the real scripts on the tree under test
instead of building build/ (see STAND_INS).

usage: check_doc_blocks.py --list FILE.md...
       check_doc_blocks.py --run FILE.md NAME --source DIR --tree DIR --scratch DIR
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys

MARKER = re.compile(r"^<!-- check: (output|session) ([A-Za-z0-9_-]+)(?:: (.*?))? -->\s*$")
ELISION = "[...]"
EXIT_COMMENT = re.compile(r"#.*\bexits (\d+)\b[^#]*$")
SKIP = 77  # CTest's SKIP_RETURN_CODE for a block about another tree

# Values that differ from run to run, masked the same way on both sides.
MASKS = [
    (re.compile(r"loaded at [0-9A-F]+"), "loaded at <address>"),
    (re.compile(r"Addr=0x[0-9A-F]+"), "Addr=<address>"),
]


class Block:
    def __init__(self, kind, name, command, lines, line_number):
        self.kind = kind
        self.name = name
        self.command = command
        self.lines = lines
        self.line_number = line_number

    def steps(self):
        """(command, expected lines, expected exit status) in order."""
        if self.kind == "output":
            return [(self.command, self.lines, 0)]
        steps = []
        for line in self.lines:
            if line.startswith("$ "):
                command = line[2:]
                match = EXIT_COMMENT.search(command)
                steps.append((command, [], int(match.group(1)) if match else 0))
            elif not steps:
                raise ValueError(f"session {self.name}: output before the first '$ ' command")
            else:
                steps[-1][1].append(line)
        return steps

    def uses_qemu(self):
        return any("qemu-shell.sh" in command for command, _, _ in self.steps())


def parse(path):
    with open(path, encoding="utf-8") as handle:
        text = handle.read().split("\n")
    blocks = []
    index = 0
    while index < len(text):
        match = MARKER.match(text[index])
        index += 1
        if not match:
            continue
        kind, name, command = match.groups()
        where = f"{path}:{index}"
        if (kind == "output") != bool(command):
            raise ValueError(f"{where}: 'output' takes NAME: COMMAND, 'session' only NAME")
        if index >= len(text) or not text[index].startswith("```"):
            raise ValueError(f"{where}: the checked block must follow the comment directly")
        fence = re.match(r"^`{3,}", text[index]).group(0)
        start = index + 1
        end = start
        while end < len(text) and text[end].rstrip() != fence:
            end += 1
        if end == len(text):
            raise ValueError(f"{where}: the block is not closed")
        if any(b.name == name for b in blocks):
            raise ValueError(f"{where}: a second block named {name}")
        blocks.append(Block(kind, name, command, text[start:end], index + 1))
        index = end + 1
    return blocks


def test_name(path, source):
    relative = os.path.relpath(path, source)
    return os.path.splitext(relative)[0].replace(os.sep, "-")


def mask(line):
    line = line.replace("\r", "").rstrip()
    for pattern, replacement in MASKS:
        line = pattern.sub(replacement, line)
    return line


def matches(expected, actual):
    """None when ACTUAL fits EXPECTED (with its [...] lines), else the first
    run of expected lines that could not be found where it must be."""
    chunks = [[]]
    for line in expected:
        if line.strip() == ELISION:
            chunks.append([])
        else:
            chunks[-1].append(line)
    anchored_start = bool(chunks[0]) or len(chunks) == 1
    anchored_end = bool(chunks[-1]) or len(chunks) == 1
    if len(chunks) == 1:
        return None if chunks[0] == actual else chunks[0]
    position = 0
    for number, chunk in enumerate(chunks):
        if not chunk:
            continue
        last = number == len(chunks) - 1
        if number == 0 and anchored_start:
            candidates = [0]
        elif last and anchored_end:
            candidates = [len(actual) - len(chunk)]
        else:
            candidates = range(position, len(actual) - len(chunk) + 1)
        for at in candidates:
            if at >= position and actual[at:at + len(chunk)] == chunk:
                position = at + len(chunk)
                break
        else:
            return chunk
    return None


STAND_INS = {
    # boot-sample.sh builds build/ and then runs eaia boot with its arguments:
    # the stand-in runs the tree's eaia boot, once the script still does that.
    "boot-sample.sh": """#!/bin/sh
grep -q 'Tools/eaia/eaia" boot "\\$@"' "{source}/scripts/boot-sample.sh" || {{
  echo "scripts/boot-sample.sh no longer ends in eaia boot \\"\\$@\\": teach Tests/Docs/check_doc_blocks.py how to run it" >&2
  exit 125
}}
exec "{tree}/Tools/eaia/eaia" boot "$@"
""",
    # qemu-shell.sh as written, on the images of the tree under test (with
    # --shell-start, a new machine resumes that saved start: the lines after
    # the Shell's prompt are a full boot's).
    "qemu-shell.sh": """#!/bin/sh
exec "{source}/scripts/qemu-shell.sh" "$@" --build "{tree}" --no-build{start}
""",
    # footprint.sh measures the tree it is given: a block about a tree of
    # another name, or about build/ when this tree was not configured as
    # the preset "release" configures build/ (a tree made by hand, a
    # mutation tree), is skipped: its instruction counts are another
    # build's.
    "footprint.sh": """#!/bin/sh
[ "$#" -eq 1 ] || {{ echo "a checked footprint block names its tree: scripts/footprint.sh build-NAME" >&2; exit 125; }}
if [ "$1" != "{tree_name}" ]; then
  echo "the block measures $1, this is {tree_name}: skipped"
  exit {skip}
fi
if [ "$1" = build ] && [ "{release}" != yes ]; then
  echo "the block measures build/ as the preset release configures it, this tree is configured otherwise: skipped"
  exit {skip}
fi
exec "{source}/scripts/footprint.sh" "{tree}"
""",
}

# The cache settings of the preset "release" that change the code the host
# compiler makes.
RELEASE_SETTINGS = ("CMAKE_BUILD_TYPE", "CMAKE_C_FLAGS_RELWITHDEBINFO", "CMAKE_CXX_FLAGS_RELWITHDEBINFO")


def configured_as_release(source, tree):
    """Whether TREE's CMakeCache.txt holds the preset release's settings."""
    try:
        with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as handle:
            presets = json.load(handle)
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8", errors="replace") as handle:
            cache = {}
            for line in handle:
                name, _, value = line.rstrip("\n").partition("=")
                cache[name.split(":", 1)[0]] = value
    except (OSError, ValueError):
        return False
    wanted = next((p.get("cacheVariables", {}) for p in presets.get("configurePresets", [])
                   if p.get("name") == "release"), None)
    if wanted is None:
        return False
    return all(cache.get(name) == wanted.get(name) for name in RELEASE_SETTINGS if name in wanted)


def prepare_scratch(scratch, source, tree, shell_start=None):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "scripts"))
    os.symlink(os.path.join(source, "samples"), os.path.join(scratch, "samples"))
    # The tree as a reader's checkout names it, for a command that takes a
    # file of it (eaia boot --driver build/AssetAreaDxe/AssetAreaDxeDebug.efi).
    os.symlink(tree, os.path.join(scratch, "build"))
    for name, text in STAND_INS.items():
        path = os.path.join(scratch, "scripts", name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text.format(source=source, tree=tree, tree_name=os.path.basename(tree), skip=SKIP,
                                     start=f' --start "{shell_start}"' if shell_start else "",
                                     release="yes" if configured_as_release(source, tree) else "no"))
        os.chmod(path, 0o755)


def run(command, scratch, source, tree):
    environment = dict(os.environ)
    environment["PATH"] = os.path.join(tree, "Tools", "eaia") + os.pathsep + environment.get("PATH", "")
    done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=scratch, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    # Paths as a reader's checkout shows them: the tree is build/, the
    # source tree and the scratch folder are where the commands run.
    output = done.stdout
    for path, shown in ((tree + "/", "build/"), (scratch + "/", ""), (source + "/", "")):
        output = output.replace(path, shown)
    lines = output.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return done.returncode, [mask(line) for line in lines], done.stderr


def check(path, name, source, tree, scratch, shell_start=None):
    blocks = parse(path)
    chosen = [b for b in blocks if b.name == name]
    if not chosen:
        print(f"{path} has no checked block {name}")
        return 2
    block = chosen[0]
    prepare_scratch(scratch, source, tree, shell_start)
    if block.kind == "session":
        for earlier in blocks:
            if earlier is block:
                break
            if earlier.kind != "session":
                continue
            for command, _, status in earlier.steps():
                code, _, errors = run(command, scratch, source, tree)
                if code != status:
                    print(f"session {earlier.name} (run before {name}): '{command}' exited {code}\n{errors}")
                    return 1
    for command, expected, status in block.steps():
        code, actual, errors = run(command, scratch, source, tree)
        if code == SKIP and block.kind == "output":
            print("\n".join(actual))
            return SKIP
        wrong = matches([mask(line) for line in expected], actual)
        if code == status and wrong is None:
            continue
        print(f"{path}:{block.line_number}: the block {name} no longer matches '{command}'")
        if code != status:
            print(f"exit status {code}, the block wants {status}")
        if wrong is not None:
            print("these lines of the block are not in the output where the block puts them:")
            print("\n".join("  | " + line for line in wrong))
            print("the block against the output (masked):")
            shown = [mask(line) for line in expected]
            print("\n".join(difflib.unified_diff(shown, actual, "block", "output", lineterm="")))
        if errors:
            print("standard error:")
            print(errors.rstrip())
        return 1
    print(f"{name}: {len(block.steps())} command(s) print what {os.path.relpath(path, source)} shows")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", nargs="+", metavar="FILE")
    parser.add_argument("--run", nargs=2, metavar=("FILE", "NAME"))
    parser.add_argument("--source")
    parser.add_argument("--tree")
    parser.add_argument("--scratch")
    parser.add_argument("--shell-start", metavar="DIR", help="a saved start of qemu-shell.sh --save-start")
    arguments = parser.parse_args()
    if arguments.list:
        # One line per block for CMake: FILE|TEST-NAME|BLOCK-NAME|qemu or host
        for path in arguments.list:
            for block in parse(path):
                where = "qemu" if block.uses_qemu() else "host"
                print(f"{path}|{test_name(path, arguments.source)}.{block.name}|{block.name}|{where}")
        return 0
    if arguments.run and arguments.source and arguments.tree and arguments.scratch:
        source, tree, scratch = (os.path.realpath(p) for p in (arguments.source, arguments.tree, arguments.scratch))
        shell_start = os.path.realpath(arguments.shell_start) if arguments.shell_start else None
        return check(arguments.run[0], arguments.run[1], source, tree, scratch, shell_start)
    parser.print_usage()
    return 2


if __name__ == "__main__":
    sys.exit(main())
