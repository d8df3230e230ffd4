#!/usr/bin/env python3
"""The tool and the module build through the one source-preparation path
of the library: for the same source and options they give the same faults
and the same dictionary bytes.

SYNODICT_TOOL names the tool; SYNODICT_LIBRARY the library, as for the
module's own tests."""
import os
import re
import subprocess
import tempfile
import unittest

import synodict

TOOL = os.environ.get("SYNODICT_TOOL", "synodict")

WORDS = "快乐/高兴/愉快\r\n平静/安静\n"
# name, source bytes, the tool's options, the module's keywords.
CASES = [
    ("UTF-8 with a BOM", b"\xef\xbb\xbf" + WORDS.encode(), [], {}),
    ("UTF-16LE with a BOM", WORDS.encode("utf-16"), [], {}),
    ("UTF-16BE with a BOM", b"\xfe\xff" + WORDS.encode("utf-16-be"), [], {}),
    ("UTF-16LE named, without a BOM", WORDS.encode("utf-16-le"), ["--from", "UTF-16LE"],
     {"source_encoding": "utf-16-le"}),
    ("Latin-1 converted", "café/bistro\nnaïve/simple\n".encode("latin-1"),
     ["--from", "ISO-8859-1"], {"source_encoding": "ISO-8859-1"}),
    ("GBK as it is", WORDS.encode("gbk"), ["--encoding", "GBK"], {"encoding": "GBK"}),
    ("GBK converted to UTF-8", WORDS.encode("gbk"), ["--from", "GBK"],
     {"source_encoding": "GBK"}),
    ("UTF-8 converted to GBK", WORDS.encode(), ["--from", "UTF-8", "--encoding", "GBK"],
     {"source_encoding": "UTF-8", "encoding": "GBK"}),
    # Faults, each at its line and column in the original.
    ("Latin-1 without --from", "ok/fine\ncafé/bistro\n".encode("latin-1"), [], {}),
    ("a character GBK lacks", "好/善\n快乐/😀/高兴\n".encode(),
     ["--from", "UTF-8", "--encoding", "GBK"], {"source_encoding": "UTF-8", "encoding": "GBK"}),
    ("Latin-1 with a tab", "ok/fine\ncafé\tbistro\n".encode("latin-1"),
     ["--from", "ISO-8859-1"], {"source_encoding": "ISO-8859-1"}),
    ("UTF-16LE with a bad word", ("ab/cd\nef//gh\n").encode("utf-16"), [], {}),
    ("lenient, Latin-1", "ok/fine\ncafé\tbistro\nbig/large\n".encode("latin-1"),
     ["--from", "ISO-8859-1", "--skip-bad-lines"],
     {"source_encoding": "ISO-8859-1", "skip_bad_lines": True}),
    # Thesauri: a MyThes file in the encoding its first line names, a
    # synonyms.txt; their word faults and structural ones.
    ("MyThes Latin-1 with a slash word",
     b"ISO8859-1\ncaf\xe9|2\n(nom)|bistrot\n-|\xe9t\xe9|24/7\n", ["--format", "mythes"],
     {"format": "mythes"}),
    ("MyThes KOI8-R with an entry cut short", "KOI8-R\nкот|2\n-|кошка\n".encode("koi8-r"),
     ["--format", "mythes"], {"format": "mythes"}),
    ("MyThes with a BOM and CR LF", "\ufeffUTF-8\r\ngroß|1\r\n-|riesig (ugs.)|klein (Antonym)\r\n"
     .encode(), ["--format", "mythes"], {"format": "mythes"}),
    ("synonyms.txt with a one-way mapping", b"# c\nTV, television\ni-pod => ipod\n",
     ["--format", "solr"], {"format": "solr"}),
    ("synonyms.txt Latin-1, lenient", "café, bistro\nnaïve => simple\n".encode("latin-1"),
     ["--format", "solr", "--from", "ISO-8859-1", "--skip-bad-lines"],
     {"format": "solr", "source_encoding": "ISO-8859-1", "skip_bad_lines": True}),
]
# The cases above that must report faults.
FAULTY = ("Latin-1 without --from", "Latin-1 with a space", "a character GBK lacks",
          "UTF-16LE with a bad word",
          "MyThes Latin-1 with a slash word", "MyThes KOI8-R with an entry cut short",
          "synonyms.txt with a one-way mapping", "synonyms.txt Latin-1, lenient")

FAULT = re.compile(rb"^.*?:(\d+):(\d+): (?:warning: )?(.*)$")


class ParityTest(unittest.TestCase):
    def test_tool_and_module_agree(self):
        for name, data, tool_options, keywords in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                source = os.path.join(d, "s.txt")
                with open(source, "wb") as f:
                    f.write(data)
                by_tool, by_module = os.path.join(d, "t.dict"), os.path.join(d, "m.dict")
                run = subprocess.run([TOOL, "build", *tool_options, source, by_tool],
                                     capture_output=True, timeout=60)
                tool_faults = [FAULT.match(line).groups() for line in run.stderr.splitlines()
                               if FAULT.match(line) and b"synodict:" not in line]
                try:
                    report = synodict.build(source, by_module, **keywords)
                    module_faults, failed = report.faults, False
                except synodict.SynoDictError as error:
                    module_faults, failed = error.faults, True
                self.assertEqual(run.returncode != 0, failed, run.stderr)
                self.assertEqual(
                    tool_faults,
                    [(b"%d" % f.line, b"%d" % f.column, f.text.encode()) for f in module_faults])
                self.assertEqual(os.path.exists(by_tool), os.path.exists(by_module))
                if not failed:
                    with open(by_tool, "rb") as t, open(by_module, "rb") as m:
                        self.assertEqual(t.read(), m.read())
                if name in FAULTY:
                    self.assertTrue(module_faults)


if __name__ == "__main__":
    unittest.main()
