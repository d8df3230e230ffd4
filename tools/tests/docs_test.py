#!/usr/bin/env python3
"""The README's status table and synodict(3)'s list of status codes say
what include/synodict.h says: every code, its value, and its meaning word
for word (synodict(3) opens each paragraph with it, capitalised). The
trailer's tables in doc/format.md and synodict-format(5), both versions,
and those of the stored answer index give the offsets and sizes
src/dict/format.h gives. CI runs the README's
Quick start commands as they are written.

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


def format_constant(name):
    match = re.search(r"inline constexpr std::\w+ %s = (\w+)" % name,
                      read("src", "dict", "format.h"))
    value = match.group(1)
    return int(value) if value.isdigit() else format_constant(value)


def trailer_layouts():
    """(offset, size) of every field of versions 1 and 2, from format.h."""
    tail = [format_constant("TRAILER_" + f) for f in
            ("ENCODING_NAME", "HASH", "RULES", "FLAGS", "VERSION", "MAGIC")]
    head = [format_constant("TRAILER_V2_" + f) for f in
            ("INDEX_OFFSET", "INDEX_LENGTH", "INDEX_VERSION", "UNICODE", "RESERVED")]
    v1_bytes = format_constant("TRAILER_BYTES")
    v2_bytes = format_constant("TRAILER_V2_BYTES")
    head_bytes = v2_bytes - v1_bytes

    def sized(offsets, total):
        return [(o, n - o) for o, n in zip(offsets, offsets[1:] + [total])]
    return (sized(tail, v1_bytes),
            sized(head + [head_bytes + o for o in tail], v2_bytes))


class TrailerDocsTest(unittest.TestCase):
    def setUp(self):
        self.layouts = trailer_layouts()

    def test_format_md(self):
        section = read("doc", "format.md").split("\n## The trailer\n", 1)[1]
        tables = re.findall(r"^\| Offset in the trailer \| Size \| Content \|\n\|---.*?\n((?:\|.*\n)+)",
                            section, re.M)
        found = [[(int(o), int(n)) for o, n in re.findall(r"^\| (\d+) \| (\d+) \|", t, re.M)]
                 for t in tables]
        self.assertEqual(found, list(self.layouts))

    def test_synodict_format_5(self):
        section = read("doc", "synodict-format.5").split(".SS The trailer", 1)[1].split("\n.S", 1)[0]
        tables = re.findall(r"^\.TS\n(.*?)^\.TE$", section, re.S | re.M)
        found = [[(int(o), int(n)) for o, n in re.findall(r"^(\d+)\t(\d+)\t", t, re.M)]
                 for t in tables]
        self.assertEqual(found, list(self.layouts))


def answer_index_layouts():
    """(offset, size) of every field of the answer index's header and of a
    slot, from format.h."""
    def sized(prefix, fields, total):
        offsets = [format_constant(prefix + f) for f in fields]
        return [(o, n - o) for o, n in zip(offsets, offsets[1:] + [format_constant(total)])]
    header = sized("ANSWER_INDEX_", ("MAGIC", "ENTRY_COUNT", "SLOT_COUNT", "LINE_REF_COUNT",
                                     "REST_BYTES", "BITMAP_AT", "BITMAP_BYTES_FIELD",
                                     "FILTER_BYTES_FIELD", "RESERVED"),
                   "ANSWER_INDEX_HEADER_BYTES")
    slot = sized("ANSWER_INDEX_SLOT_", ("TAG", "LENGTH", "ZERO", "FIRST", "REST", "LINES",
                                        "FIRST_LENGTH", "REST_LENGTH", "KEY_AT", "COUNT_FIELD"),
                 "ANSWER_INDEX_SLOT_BYTES")
    return [header, slot]


class AnswerIndexDocsTest(unittest.TestCase):
    def test_format_md(self):
        section = read("doc", "format.md").split("\n## The stored answer index\n", 1)[1]
        section = section.split("\n## ", 1)[0]
        tables = re.findall(r"^\| Offset in (?:the index|a slot) \| Size \| Content \|\n\|---.*?\n((?:\|.*\n)+)",
                            section, re.M)
        found = [[(int(o), int(n)) for o, n in re.findall(r"^\| (\d+) \| (\d+) \|", t, re.M)]
                 for t in tables]
        self.assertEqual(found, answer_index_layouts())

    def test_synodict_format_5(self):
        section = read("doc", "synodict-format.5").split(".SS The stored answer index", 1)[1]
        section = section.split("\n.S", 1)[0]
        tables = re.findall(r"^\.TS\n(.*?)^\.TE$", section, re.S | re.M)
        found = [[(int(o), int(n)) for o, n in re.findall(r"^(\d+)\t(\d+)\t", t, re.M)]
                 for t in tables]
        self.assertEqual(found, answer_index_layouts())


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
