#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The mutants of the driver's sources and the run that holds each to the host suites.

Used by scripts/mutation-test.sh, which documents the options. A mutant is one
line of one file of AssetAreaCore/ or AssetAreaDxe/ changed by one rule:

  relational   a comparison turned into its neighbour (< <=, > >=, == !=)
  off-by-one   an integer literal, or the right side of a comparison, one more or one less
  removed      an expression statement (an assignment, a call) deleted
  status       a returned status or boolean changed (an error for EFI_SUCCESS,
               EFI_SUCCESS for an error or a returned variable, true for false)

Each worker holds its own copy of the sources and its own build tree. For a
mutant it writes the changed line, builds, runs the driver's own suites
(AssetAreaCoreTests, BootScenarioTests) and then every host test through ctest
with the tests' own timeouts (the QEMU boots, labels firmware, shell and
linux, are left out), and puts the file back. Verdicts: killed (a test failed or
crashed), timed out (a test ran past its timeout), survived (every test
passed), stillborn (the mutant does not compile; not counted).
"""

import argparse
import concurrent.futures
import difflib
import filecmp
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

DRIVER_DIRS = ("AssetAreaCore", "AssetAreaDxe")
# The ctest labels of the tests that boot QEMU (OVMF, its Shell, a Linux guest).
QEMU_LABELS = "^(firmware|shell|linux)$"
SOURCE_SUFFIXES = (".cpp", ".h")

# ---- Generation


def code_part(line):
    """The line without its // comment and with string and character literals blanked."""
    out = []
    i = 0
    quote = None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                out.append("  ")
                i += 2
                continue
            if c == quote:
                quote = None
                out.append(c)
            else:
                out.append(" ")
        elif c in "\"'":
            quote = c
            out.append(c)
        elif line.startswith("//", i):
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)


def skipped(code):
    stripped = code.strip()
    return (not stripped or stripped.startswith("#") or "static_assert" in code
            or "template" in code or stripped.startswith("*"))


RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
RELATIONAL_RE = re.compile(r" (<=|>=|==|!=|<|>) ")
LITERAL_RE = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)([uU]?)(?![\w.])")
STATUS_RE = re.compile(r"^(\s*)return (EFI_[A-Z_]+|Status|true|false);\s*$")
DECLARATION_RE = re.compile(
    r"^\s*(const\s+|constexpr\s+|constinit\s+|static\s+|extern\s+)*"
    r"[A-Za-z_][\w:]*(<[^;]*>)?\s*[*&]*\s+[*&]*[A-Za-z_]\w*\s*(=|;|\[|\{|\()")
NOT_STATEMENTS = ("return", "case ", "default:", "public:", "private:", "protected:", "using ",
                  "namespace", "struct ", "class ", "enum ", "typedef", "else", "}", "{")


def right_operand_end(code, start):
    """End of the operand starting at start: names, member access, calls and indexing."""
    i = start
    depth = 0
    while i < len(code):
        c = code[i]
        if c in "([":
            depth += 1
        elif c in ")]":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and not (c.isalnum() or c in "_.:" or code.startswith("->", i)
                                 or (c == ">" and code[i - 1] == "-")):
            break
        i += 1
    return i


def balanced(code):
    return code.count("(") == code.count(")") and code.count("[") == code.count("]")


VOID_CAST_RE = re.compile(r"^\(VOID\) \w+;$")


def line_mutants(path, number, line, previous_code, depth):
    code = code_part(line)
    if skipped(code):
        return []
    found = []

    def add(rule, new_line):
        if new_line != line:
            found.append({"file": path, "line": number, "rule": rule, "original": line,
                          "mutated": new_line})

    for m in RELATIONAL_RE.finditer(code):
        op = m.group(1)
        add("relational", line[:m.start(1)] + RELATIONAL[op] + line[m.end(1):])
        start = m.end()
        end = right_operand_end(code, start)
        operand = code[start:end]
        if operand and not LITERAL_RE.fullmatch(operand) and (operand[0].isalpha() or
                                                              operand[0] == "_"):
            for delta in ("+ 1", "- 1"):
                add("off-by-one", line[:start] + f"({line[start:end]} {delta})" + line[end:])
    if "[" not in code or "=" in code:
        for m in LITERAL_RE.finditer(code):
            text, suffix = m.group(1), m.group(2)
            value = int(text, 0)
            for new in (value + 1, value - 1):
                if new < 0:
                    continue
                spelled = hex(new).upper().replace("0X", "0x") if text.lower().startswith("0x") \
                    else str(new)
                add("off-by-one", line[:m.start()] + spelled + suffix + line[m.end():])
    status = STATUS_RE.match(code)
    if status:
        indent, value = status.group(1), status.group(2)
        replacement = {"EFI_SUCCESS": "EFI_DEVICE_ERROR", "true": "false",
                       "false": "true"}.get(value, "EFI_SUCCESS")
        add("status", f"{indent}return {replacement};\n")
    stripped = code.strip()
    # Inside a function or class only; a cast of an unused parameter to VOID
    # and a deleted member are not statements that do anything.
    if (depth > 0 and stripped.endswith(";") and balanced(stripped)
            and not VOID_CAST_RE.match(stripped) and "= delete" not in stripped
            and not stripped.startswith(NOT_STATEMENTS) and not DECLARATION_RE.match(code)
            and not stripped.startswith(("if ", "for ", "while ", "switch "))
            and previous_code.rstrip().endswith((";", "{", "}"))):
        add("removed", "")
    return found


def generate(root):
    mutants = []
    for directory in DRIVER_DIRS:
        for name in sorted(os.listdir(os.path.join(root, directory))):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = f"{directory}/{name}"
            with open(os.path.join(root, path), encoding="utf-8") as f:
                lines = f.readlines()
            previous = "{"
            depth = 0
            in_block_comment = False
            for number, line in enumerate(lines, 1):
                if in_block_comment:
                    if "*/" in line:
                        in_block_comment = False
                    continue
                if line.lstrip().startswith("/*"):
                    in_block_comment = "*/" not in line
                    continue
                mutants.extend(line_mutants(path, number, line, previous, depth))
                code = code_part(line).strip()
                if code:
                    previous = code
                # Namespaces do not count: their bodies are file scope (clang-format
                # ends each with a "// namespace" comment).
                if not code.startswith("namespace") and "// namespace" not in line:
                    depth += code.count("{") - code.count("}")
    for index, m in enumerate(mutants, 1):
        m["id"] = index
    return mutants


def diff_of(mutant):
    after = [mutant["mutated"]] if mutant["mutated"] else []
    return "".join(difflib.unified_diff([mutant["original"]], after,
                                        f"a/{mutant['file']}:{mutant['line']}",
                                        f"b/{mutant['file']}:{mutant['line']}", n=0))


# ---- Running


def run(command, log, timeout=None, cwd=None):
    with open(log, "a", encoding="utf-8") as out:
        out.write(f"$ {' '.join(command)}\n")
        out.flush()
        try:
            return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, cwd=cwd,
                                  timeout=timeout, check=False).returncode
        except subprocess.TimeoutExpired:
            return 124


class Worker:
    def __init__(self, root, work, index, args):
        self.src = os.path.join(work, f"worker{index}", "src")
        # Not named build: the docs' footprint block measures the tree of
        # that name (build/, -O2) and would hold this -O0 tree to its figures.
        self.build = os.path.join(work, f"worker{index}", "build-mutant")
        self.log = os.path.join(work, f"worker{index}", "log.txt")
        self.args = args
        self.root = root

    def prepare(self):
        # A tree from an earlier run is brought up to date file by file, so
        # its build only redoes what changed (a file an interrupted run left
        # mutated included).
        os.makedirs(self.src, exist_ok=True)
        files = subprocess.run(["git", "-C", self.root, "ls-files", "-z"], check=True,
                               capture_output=True).stdout
        for name in files.decode().split("\0"):
            if not name or not os.path.isfile(os.path.join(self.root, name)):
                continue
            source = os.path.join(self.root, name)
            target = os.path.join(self.src, name)
            if os.path.isfile(target) and filecmp.cmp(source, target, shallow=False):
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
            os.utime(target)
        # Warnings stay warnings here: a mutant that only adds one is still a mutant to test.
        configure = ["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=", "-DASSET_AREA_WERROR=OFF"]
        if self.args.test_timeout:
            configure.append(f"-DASSET_AREA_TEST_TIMEOUT={self.args.test_timeout}")
        configured = os.path.exists(os.path.join(self.build, "build.ninja"))
        if (not configured and run(configure, self.log) != 0) or run(["ninja", "-C", self.build, "-j",
                                                  str(self.args.build_jobs)], self.log) != 0:
            raise RuntimeError(f"the unmutated tree does not build: {self.log}")
        verdict, detail = self.test()
        if verdict != "survived":
            raise RuntimeError(f"the unmutated tree does not pass its tests ({detail}): {self.log}")

    def test(self):
        timeout = self.args.test_timeout or 60
        for suite in ("Tests/Core/AssetAreaCoreTests", "Tests/Boot/BootScenarioTests"):
            rc = run([os.path.join(self.build, suite), "--gtest_brief=1"], self.log,
                     timeout=timeout * 2)
            if rc == 124:
                return "timed out", os.path.basename(suite)
            if rc != 0:
                return "killed", os.path.basename(suite)
        report = os.path.join(os.path.dirname(self.log), "ctest.txt")
        if os.path.exists(report):
            os.remove(report)
        rc = run(["ctest", "--test-dir", self.build, "-LE", QEMU_LABELS, "--stop-on-failure",
                  "-j", str(self.args.test_jobs), "--output-log", report], self.log)
        if rc == 0:
            return "survived", ""
        text = open(report, encoding="utf-8", errors="replace").read() if os.path.exists(
            report) else ""
        failed = re.findall(r"\d+ - (\S+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|"
                            r"Exception|Child aborted|Not Run)\)", text)
        if any(kind == "Timeout" for _, kind in failed):
            return "timed out", next(name for name, kind in failed if kind == "Timeout")
        return "killed", failed[0][0] if failed else "ctest"

    def try_mutant(self, mutant):
        path = os.path.join(self.src, mutant["file"])
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
        original = list(lines)
        lines[mutant["line"] - 1] = mutant["mutated"]
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(lines)
        start = time.monotonic()
        try:
            with open(self.log, "a", encoding="utf-8") as out:
                out.write(f"\n==== mutant {mutant['id']}\n{diff_of(mutant)}")
            if run(["ninja", "-C", self.build, "-j", str(self.args.build_jobs)], self.log) != 0:
                return "stillborn", "", time.monotonic() - start
            verdict, detail = self.test()
            return verdict, detail, time.monotonic() - start
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(original)
            # Older than the objects built from the mutant: the next build recompiles it.
            os.utime(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--build-jobs", type=int, default=1)
    parser.add_argument("--test-jobs", type=int, default=1)
    parser.add_argument("--test-timeout", type=int, default=0)
    parser.add_argument("--sample", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rules", default="relational,off-by-one,removed,status")
    parser.add_argument("--only", default="", help="comma-separated mutant ids")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    rules = set(args.rules.split(","))
    mutants = [m for m in generate(args.root) if m["rule"] in rules]
    total = len(mutants)
    if args.only:
        wanted = {int(i) for i in args.only.split(",")}
        mutants = [m for m in mutants if m["id"] in wanted]
    elif args.sample and args.sample < len(mutants):
        mutants = sorted(random.Random(args.seed).sample(mutants, args.sample),
                         key=lambda m: m["id"])
    if args.list:
        for m in mutants:
            print(f"#{m['id']} {m['rule']}\n{diff_of(m)}")
        print(f"{len(mutants)} of {total} mutants")
        return 0

    commit = subprocess.run(["git", "-C", args.root, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True, check=False).stdout.strip()
    os.makedirs(args.work, exist_ok=True)
    workers = [Worker(args.root, args.work, i, args) for i in range(min(args.jobs, len(mutants)))]
    print(f"{len(mutants)} of {total} mutants, {len(workers)} workers; preparing the trees",
          flush=True)
    prepared = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for f in [pool.submit(w.prepare) for w in workers]:
            f.result()

    pending = list(mutants)
    lock = threading.Lock()
    results = []
    started = time.monotonic()

    def serve(worker):
        while True:
            with lock:
                if not pending:
                    return
                mutant = pending.pop(0)
            verdict, detail, seconds = worker.try_mutant(mutant)
            with lock:
                results.append(dict(mutant, verdict=verdict, detail=detail,
                                    seconds=round(seconds, 1)))
                print(f"[{len(results)}/{len(mutants)}] #{mutant['id']} {mutant['file']}:"
                      f"{mutant['line']} {mutant['rule']}: {verdict}"
                      f"{' (' + detail + ')' if detail else ''}", flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for f in [pool.submit(serve, w) for w in workers]:
            f.result()

    results.sort(key=lambda r: r["id"])
    with open(os.path.join(args.work, "results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    counts = {v: sum(1 for r in results if r["verdict"] == v)
              for v in ("killed", "timed out", "survived", "stillborn")}
    tested = len(results) - counts["stillborn"]
    chosen = ("ids " + args.only if args.only else
              f"sample of {args.sample}, seed {args.seed}" if args.sample else "all")
    lines = [f"sources: {commit or 'not a git checkout'}",
             f"mutants: {total} generated, {len(results)} run ({chosen})",
             f"killed {counts['killed']}, timed out {counts['timed out']}, "
             f"survived {counts['survived']}, stillborn (do not compile) {counts['stillborn']}",
             f"score: {(counts['killed'] + counts['timed out']) * 100.0 / tested if tested else 0:.1f}% "
             f"of {tested} compiled mutants killed or timed out",
             f"wall time: {time.monotonic() - started:.0f} s with {len(workers)} workers, "
             f"after {started - prepared:.0f} s preparing their trees"]
    by_rule = {}
    for r in results:
        by_rule.setdefault(r["rule"], {}).setdefault(r["verdict"], 0)
        by_rule[r["rule"]][r["verdict"]] += 1
    for rule, counted in sorted(by_rule.items()):
        lines.append(f"  {rule}: " + ", ".join(f"{v} {n}" for v, n in sorted(counted.items())))
    survivors = [r for r in results if r["verdict"] == "survived"]
    if survivors:
        lines.append("survivors:")
        for r in survivors:
            lines.append(f"#{r['id']} {r['rule']}")
            lines.append(diff_of(r).rstrip("\n"))
    summary = "\n".join(lines) + "\n"
    with open(os.path.join(args.work, "summary.txt"), "w", encoding="utf-8") as f:
        f.write(summary)
    print(summary, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
