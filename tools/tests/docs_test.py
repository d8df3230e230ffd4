#!/usr/bin/env python3
"""The README's status table and synodict(3)'s list of status codes say
what include/synodict.h says: every code, its value, and its meaning word
for word (synodict(3) opens each paragraph with it, capitalised). CI runs
the README's Quick start commands as they are written.

SYNODICT_SOURCE_DIR is the root of the source tree."""
import os
import re
import unittest

ROOT = os.environ.get("SYNODICT_SOURCE_DIR", ".")


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def header_codes():
    return re.findall(r"^#define (DICT_\w+) (\d+) /\* (.*) \*/$",
                      read("include", "synodict.h"), re.M)


class StatusDocsTest(unittest.TestCase):
    def setUp(self):
        self.codes = header_codes()
        self.assertGreater(len(self.codes), 10)

    def test_readme_table(self):
        rows = re.findall(r"^\| `(DICT_\w+)` \| (\d+) \| (.*) \|$",
                          read("README.md"), re.M)
        self.assertEqual(rows, self.codes)

    def test_synodict_3_list(self):
        entries = re.findall(r'^\.BR (DICT_\w+) " \((\d+)\)"\n(.*)$',
                             read("doc", "synodict.3"), re.M)
        self.assertEqual([(name, value) for name, value, _ in entries],
                         [(name, value) for name, value, _ in self.codes])
        for (name, _, first), (_, _, meaning) in zip(entries, self.codes):
            with self.subTest(name):
                self.assertEqual(first, meaning[0].upper() + meaning[1:] + ".")


class QuickStartTest(unittest.TestCase):
    def test_ci_runs_the_commands_verbatim(self):
        section = read("README.md").split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
        commands = re.findall(r"^```sh\n(.*?)\n```$", section, re.S | re.M)
        self.assertEqual(len(commands), 2, section)
        ci = read(".ci", "run").splitlines()
        for command in commands:
            with self.subTest(command[:40]):
                self.assertTrue(command in ci, "not a line of .ci/run: " + command)


if __name__ == "__main__":
    unittest.main()
