#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The block checker itself: a checker that passed every block would keep
the README's output blocks green however stale they were."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_doc_blocks as checker  # noqa: E402

E = checker.ELISION


class Matching(unittest.TestCase):
    CASES = [
        # (expected, actual, fits)
        (["a", "b"], ["a", "b"], True),
        (["a", "b"], ["a", "c"], False),
        (["a", "b"], ["a", "b", "c"], False),
        ([E, "b", "c"], ["a", "b", "c"], True),
        ([E, "b"], ["b", "c"], False),  # no trailing [...]: the output ends there
        (["a", E], ["a", "x", "y"], True),
        (["a", E], ["x", "a"], False),  # no leading [...]: the output starts there
        (["a", E, "c"], ["a", "b", "b", "c"], True),
        (["a", E, "c"], ["a", "c"], True),  # [...] may stand for no line
        (["a", E, "c", E, "b"], ["a", "b", "c"], False),  # order counts
        ([E, "b", "c", E], ["a", "b", "x", "c"], False),  # a run of lines stays together
        ([E], ["anything", "at all"], True),
    ]

    def test_table(self):
        for expected, actual, fits in self.CASES:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(checker.matches(expected, actual) is None, fits)

    def test_masks_only_what_changes_from_run_to_run(self):
        self.assertEqual(checker.mask("Image 'X' loaded at E25A000 - Success\r"),
                         checker.mask("Image 'X' loaded at F000 - Success"))
        self.assertEqual(checker.mask("Index=8,Length=0xF,Addr=0xF51F179"),
                         checker.mask("Index=8,Length=0xF,Addr=0x1"))
        self.assertNotEqual(checker.mask("Index=8,Length=0xF"), checker.mask("Index=9,Length=0xF"))


class Documents(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.work.name, "source")
        self.tree = os.path.join(self.source, "build-test")
        os.makedirs(os.path.join(self.source, "samples"))
        os.makedirs(self.tree)

    def tearDown(self):
        self.work.cleanup()

    def check(self, text, name):
        path = os.path.join(self.source, "doc.md")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        with contextlib.redirect_stdout(io.StringIO()):
            return checker.check(path, name, self.source, self.tree, os.path.join(self.work.name, "scratch"))

    def test_footprint_block_runs_only_on_a_tree_configured_as_release(self):
        presets = {"configurePresets": [{"name": "release", "cacheVariables": {
            "CMAKE_BUILD_TYPE": "RelWithDebInfo", "CMAKE_CXX_FLAGS_RELWITHDEBINFO": "-O2 -g1 -DNDEBUG",
            "ASSET_AREA_WERROR": "OFF"}}]}
        with open(os.path.join(self.source, "CMakePresets.json"), "w", encoding="utf-8") as handle:
            json.dump(presets, handle)
        cases = [
            ("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nCMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=-O2 -g1 -DNDEBUG\n", True),
            ("CMAKE_BUILD_TYPE:STRING=\nCMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=-O2 -g -DNDEBUG\n", False),
            ("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nCMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=-O2 -g -DNDEBUG\n", False),
            (None, False),  # not configured
        ]
        for cache, release in cases:
            with self.subTest(cache=cache):
                path = os.path.join(self.tree, "CMakeCache.txt")
                if cache is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    with open(path, "w", encoding="utf-8") as handle:
                        handle.write(cache)
                self.assertEqual(checker.configured_as_release(self.source, self.tree), release)

    def test_output_blocks(self):
        cases = [
            ("hi", "echo hi", 0),
            ("ho", "echo hi", 1),
            ("hi", "echo hi; false", 1),  # the command must succeed
            ("[...]\nc", "printf 'a\\nb\\nc\\n'", 0),
        ]
        for shown, command, status in cases:
            with self.subTest(shown=shown, command=command):
                text = f"<!-- check: output one: {command} -->\n```\n{shown}\n```\n"
                self.assertEqual(self.check(text, "one"), status)

    def test_sessions(self):
        cases = [
            ("$ echo one\none\n$ false    # exits 1: as it should\n", 0),
            ("$ echo one\none\n$ false\n", 1),
            ("$ echo one\ntwo\n", 1),
            ("$ false | true\n", 1),  # pipelines run under pipefail
            ("$ cat out/kept\nmade by the first session\n", 0),
        ]
        first = "<!-- check: session first -->\n```console\n$ mkdir -p out && echo 'made by the first session' > out/kept\n```\n"
        for body, status in cases:
            with self.subTest(body=body):
                text = first + f"<!-- check: session second -->\n```console\n{body}```\n"
                self.assertEqual(self.check(text, "second"), status)

    def test_malformed_blocks_are_refused(self):
        for text in ["<!-- check: output one -->\n```\nx\n```\n",  # no command
                     "<!-- check: output one: true -->\ntext\n```\nx\n```\n",  # not right after
                     "<!-- check: session one -->\n```console\nx\n```\n",  # output before a command
                     "<!-- check: output one: true -->\n```\nx\n"]:  # not closed
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    path = os.path.join(self.source, "bad.md")
                    with open(path, "w", encoding="utf-8") as handle:
                        handle.write(text)
                    for block in checker.parse(path):
                        block.steps()


if __name__ == "__main__":
    unittest.main()
