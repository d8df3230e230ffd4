"""Tests of the synodict Python module against the built library.

SYNODICT_LIBRARY names the shared library, SYNODICT_HEADER the public
header and SYNODICT_EXAMPLES the examples folder."""
import os
import re
import tempfile
import unittest

import synodict

HEADER = os.environ.get("SYNODICT_HEADER", "include/synodict.h")
EXAMPLES = os.environ.get("SYNODICT_EXAMPLES", "examples")


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_build_and_lookup_in_bytes(self):
        dict_path = os.path.join(self.dir, "en.dict")
        self.assertEqual(
            synodict.build(os.path.join(EXAMPLES, "english.txt"), dict_path), 14)
        self.assertEqual(synodict.lookup(dict_path, b"wide"),
                         [b"large", b"wide", b"broad"])
        self.assertEqual(synodict.lookup(dict_path, b"absent"), [b"absent"])
        with self.assertRaises(TypeError):
            synodict.lookup(dict_path, "wide")

    def test_lookup_with_an_encoding(self):
        dict_path = os.path.join(self.dir, "zh.dict")
        synodict.build(os.path.join(EXAMPLES, "chinese-gbk.txt"), dict_path)
        self.assertEqual(synodict.lookup(dict_path, "平静", encoding="gbk"),
                         ["安静", "宁静", "平静", "寂静", "镇定", "冷静"])
        # The same bytes, undecoded.
        self.assertEqual(synodict.lookup(dict_path, "朋友".encode("gbk")),
                         [w.encode("gbk") for w in ("朋友", "伙伴", "友人")])
        with self.assertRaises(UnicodeEncodeError):
            synodict.lookup(dict_path, "😀", encoding="gbk")

    def test_errors_carry_code_name_and_line_count(self):
        out = os.path.join(self.dir, "out.dict")
        cases = [
            # source bytes, code, name, line count
            (b"ab/cd\nef\xffgh\n", 2213, "DICT_ERR_BAD_SOURCE", 1),
            (b"ab\n" + b"c" * 65536 + b"\n", 2216, "DICT_ERR_LINE_TOO_LONG", 1),
            (b"a\nb\n" * 32768, 2214, "DICT_ERR_TOO_MANY_LINES", 65535),
        ]
        for source, code, name, lines in cases:
            with self.subTest(name):
                with self.assertRaises(synodict.SynoDictError) as caught:
                    synodict.build(self.write("s.txt", source), out)
                error = caught.exception
                self.assertEqual((error.code, error.name, error.line_count),
                                 (code, name, lines))
                self.assertIn(name + ": ", str(error))
        with self.assertRaises(synodict.SynoDictError) as caught:
            synodict.build(os.path.join(self.dir, "missing.txt"), out)
        self.assertEqual(caught.exception.name, "DICT_ERR_FILE")
        with self.assertRaises(synodict.SynoDictError) as caught:
            synodict.lookup(self.dir, b"a")
        self.assertEqual((caught.exception.code, caught.exception.line_count),
                         (2181, None))
        with self.assertRaises(FileNotFoundError):
            synodict.lookup(os.path.join(self.dir, "missing.dict"), b"a")

    def test_status_table_matches_the_header(self):
        with open(HEADER) as f:
            declared = {int(value): name for name, value in re.findall(
                r"^#define\s+(DICT_\w+)\s+(\d+)", f.read(), re.M)}
        self.assertGreater(len(declared), 1)
        self.assertEqual({code: name for code, (name, _) in
                          synodict.STATUS_NAMES.items()}, declared)


if __name__ == "__main__":
    unittest.main()
