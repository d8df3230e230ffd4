#!/usr/bin/env python3
"""End-to-end tests of the synodict tool: each runs the real binary and
checks its standard output, standard error and exit status.

SYNODICT_TOOL names the binary and SYNODICT_EXAMPLES the examples folder.
"""
import os
import stat
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("SYNODICT_TOOL", "synodict")
EXAMPLES = os.environ.get("SYNODICT_EXAMPLES", "examples")
ENGLISH = os.path.join(EXAMPLES, "english.txt")
CHINESE = os.path.join(EXAMPLES, "chinese-gbk.txt")

# The 76-byte file doc/format.md lays out byte by byte: prefixes ab, de, xy;
# sections at 20, 38, 48; line records at 58 (abc/def) and 67 (abd/xyz).
FIXTURE_SOURCE = b"abc/def\r\nabd/xyz\n"


def run(*args, stdin=b""):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True,
                          timeout=60)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def build(self, source, name="d.dict"):
        result = run("build", source, self.path(name))
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(name)

    def assertRun(self, result, code, stdout=None, stderr_has=None):
        self.assertEqual(result.returncode, code,
                         (result.stdout, result.stderr))
        if stdout is not None:
            self.assertEqual(result.stdout, stdout)
        if stderr_has is not None:
            # The library's own perror-style line may come first.
            ours = [line for line in result.stderr.splitlines()
                    if line.startswith(b"synodict: ")]
            self.assertTrue(any(stderr_has in line for line in ours),
                            (stderr_has, result.stderr))


class BuildTest(ToolCase):
    def test_summary_line_and_same_bytes_as_in_place(self):
        dict_path = self.path("d.dict")
        result = run("build", ENGLISH, dict_path)
        self.assertRun(result, 0, stdout=dict_path.encode() +
                       b": 14 lines, 29 prefixes, 49 postings, "
                       b"1056 bytes written\n")
        in_place = self.path("in-place.dict")
        self.assertRun(run("build", "--in-place", ENGLISH, in_place), 0)
        self.assertEqual(self.read("d.dict"), self.read("in-place.dict"))

    def test_failed_build_leaves_dict_and_no_temporary(self):
        dict_path = self.build(ENGLISH)
        before = self.read("d.dict")
        bad = self.write("bad.txt", b"abc\n\xff\n")
        for source in (bad, self.path("missing.txt")):
            with self.subTest(source=source):
                self.assertRun(run("build", source, dict_path), 3)
                self.assertEqual(self.read("d.dict"), before)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["bad.txt", "d.dict"])

    def test_replacement_keeps_mode_and_new_file_follows_umask(self):
        dict_path = self.build(ENGLISH)
        self.assertEqual(stat.S_IMODE(os.stat(dict_path).st_mode),
                         0o666 & ~current_umask())
        os.chmod(dict_path, 0o640)
        self.build(ENGLISH)
        self.assertEqual(stat.S_IMODE(os.stat(dict_path).st_mode), 0o640)

    def test_replaced_file_is_a_new_inode(self):
        # A reader holding the old file open keeps reading the old bytes.
        dict_path = self.build(self.write("a.txt", b"abc/def\n"))
        with open(dict_path, "rb") as held:
            self.build(ENGLISH)
            self.assertEqual(held.read(), self.read_fixture_of(b"abc/def\n"))

    def read_fixture_of(self, source):
        path = self.build(self.write("other.txt", source), "other.dict")
        with open(path, "rb") as f:
            return f.read()

    def test_unwritable_directory_is_a_failure(self):
        result = run("build", ENGLISH, self.path("no/such/dir.dict"))
        self.assertRun(result, 3, stdout=b"",
                       stderr_has=b"cannot create a temporary file beside")


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class BadSourceTest(ToolCase):
    """A failed build names the real line (1-based) and, for a bad byte,
    its offset: the library's own line counter is one on for an empty word
    at a line end, and it reports no offsets at all."""

    CASES = [
        # name, source, expected message after "SOURCE:"
        ("invalid byte", b"abc/def\nab\xffc\n",
         b"2: invalid byte 0xFF at offset 0xA (DICT_ERR_BAD_SOURCE"),
        ("NUL byte", b"abc\x00\n", b"1: NUL byte at offset 0x3"),
        ("lead byte without trail", b"ab/\x81\x3f\n",
         b"1: invalid byte 0x81 at offset 0x3"),
        ("lead byte at end of file", b"ab/\x81", b"1: invalid byte 0x81"),
        ("lead byte, CR, trail", b"ab\n\x81\r\x40\n",
         b"2: invalid byte 0x81 at offset 0x3"),
        ("space", b"ab\r\ncd ef\r\n", b"2: invalid byte 0x20 at offset 0x6"),
        ("empty line", b"abc/def\n\nx\n", b"2: empty word at offset 0x8"),
        ("empty CR LF line", b"ab\r\n\r\ncd\r\n", b"2: empty word at offset 0x5"),
        ("double slash", b"ab\ncd//ef\n", b"2: empty word at offset 0x6"),
        ("slash at line start", b"ab\n/cd\n", b"2: empty word at offset 0x3"),
        ("slash before LF", b"abc/\n", b"1: empty word at offset 0x4"),
        ("slash before final CR", b"abc/\r", b"1: empty word at offset 0x5"),
        # A run of 101 bytes loses its last byte at the cut, so the LF then
        # closes an empty word.
        ("cut run of 101 bytes", b"x" * 101 + b"\nab\n",
         b"1: empty word at offset 0x65"),
        ("too many prefixes",
         b"\n".join(b"%c%c" % (0x81 + i // 190, 0x40 + i % 190)
                    for i in range(6001)) + b"\n",
         b"6001: the word at offset 0x4650 brings prefix number 6,001 "
         b"(DICT_ERR_TOO_MANY_PREFIXES"),
        ("too many words", (b"/".join([b"ab"] * 10000) + b"\n") * 7,
         b"7: the word at offset 0x2FFFD is the 65,536th"),
        ("line too long", b"ab\n" + b"cd/" * 21845 + b"e\n",
         b"2: DICT_ERR_LINE_TOO_LONG"),
    ]

    def test_reports_line_and_offset(self):
        for name, source, expected in self.CASES:
            with self.subTest(name):
                path = self.write("s.txt", source)
                result = run("build", path, self.path("d.dict"))
                self.assertRun(result, 3, stdout=b"",
                               stderr_has=path.encode() + b":" + expected)
                self.assertFalse(os.path.exists(self.path("d.dict")))

    def test_final_slash_is_accepted(self):
        self.assertRun(run("build", self.write("s.txt", b"ab/cd/"),
                           self.path("d.dict")), 0)

    def test_too_many_lines(self):
        path = self.write("s.txt", b"a\nb\n" * 32768)
        self.assertRun(run("build", path, self.path("d.dict")), 3,
                       stderr_has=path.encode() + b": DICT_ERR_TOO_MANY_LINES")


class LookupTest(ToolCase):
    def setUp(self):
        super().setUp()
        self.english = self.build(ENGLISH, "en.dict")
        self.chinese = self.build(CHINESE, "zh.dict")

    def test_words_from_arguments_and_stdin(self):
        expected = (b"big/large/huge/vast/enormous/wide/broad\n"
                    b"nothing\n"
                    b"close/near/nearby\n")
        self.assertRun(run("lookup", self.english, "large", "nothing", "near"),
                       0, stdout=expected)
        self.assertRun(run("lookup", self.english,
                           stdin=b"large\nnothing\r\nnear"), 0, stdout=expected)

    def test_count(self):
        self.assertRun(run("lookup", "--count", self.english, "fast", "zzz"), 0,
                       stdout=b"6\tquick/fast/rapid/swift/firm/fixed\n1\tzzz\n")

    def test_strict_exit_status(self):
        self.assertRun(run("lookup", "--strict", self.english, "fast"), 0)
        self.assertRun(run("lookup", "--strict", self.english, "fast", "zzz"),
                       1, stdout=b"quick/fast/rapid/swift/firm/fixed\nzzz\n")

    def test_gbk_dictionary_from_a_utf8_terminal(self):
        answer = "快乐/高兴/愉快/开心/兴奋/喜悦\n".encode()
        self.assertRun(run("lookup", "--encoding", "GBK", "--count",
                           self.chinese, "高兴"), 0, stdout=b"6\t" + answer)
        self.assertRun(run("lookup", "--encoding=GBK", self.chinese,
                           stdin="高兴\r\n".encode()), 0, stdout=answer)
        # Without --encoding the UTF-8 bytes match nothing in a GBK file.
        self.assertRun(run("lookup", self.chinese, "高兴"), 0,
                       stdout="高兴\n".encode())

    def test_unconvertible_word_is_an_error_with_its_line(self):
        result = run("lookup", "--encoding", "GBK", self.chinese,
                     stdin="高兴\n😀\n快乐\n".encode())
        self.assertRun(result, 2, stderr_has=b"line 2: ")
        self.assertIn(b"cannot be converted from UTF-8 to GBK", result.stderr)
        self.assertEqual(result.stdout.count(b"\n"), 1)
        self.assertRun(run("lookup", "--encoding", "GBK", self.chinese,
                           "快乐", b"\xff"), 2, stderr_has=b"word 2: ")

    def test_unknown_encoding_is_a_usage_error(self):
        self.assertRun(run("lookup", "--encoding", "NO-SUCH-CODE", self.chinese,
                           "x"), 2, stdout=b"", stderr_has=b"NO-SUCH-CODE")

    def test_missing_or_unreadable_dictionary(self):
        self.assertRun(run("lookup", self.path("missing.dict"), "a"), 3,
                       stdout=b"", stderr_has=b"no such dictionary file")
        self.assertRun(run("lookup", self.dir, "a"), 3, stdout=b"",
                       stderr_has=b"DICT_ERR_FILE: ")


def fixture_bytes(case, source=FIXTURE_SOURCE):
    """The fixture file built by the tool, for damage tests."""
    path = case.build(case.write("fixture.txt", source), "fixture.dict")
    with open(path, "rb") as f:
        data = f.read()
    case.assertEqual(len(data), 76)
    return bytearray(data)


def set_bytes(offset, *values):
    def damage(data):
        data[offset:offset + len(values)] = bytes(values)
        return data
    return damage


def truncate(size):
    return lambda data: data[:size]


class CheckTest(ToolCase):
    # One row per kind of fault: how to damage the fixture, and the fault
    # offset and words `check` must report.
    DAMAGE = [
        ("no header", truncate(1), 0, b"file of 1 bytes has no header"),
        ("index past end", set_bytes(0, 200, 0), 2,
         b"index of 200 entries runs past the end"),
        ("prefix twice", set_bytes(8, ord("a"), ord("b")), 8,
         b"prefix stands twice"),
        ("section offset", set_bytes(10, 39), 10,
         b"section offset 39 where 38 was due"),
        ("section header past end", truncate(20), 20,
         b"section header runs past the end"),
        ("posting past end", truncate(24), 22, b"posting runs past the end"),
        ("posting length 0", set_bytes(22, 0), 22,
         b"posting length 0 outside 1 to 100"),
        ("posting length 101", set_bytes(22, 101), 22,
         b"posting length 101 outside 1 to 100"),
        ("posting word past end", truncate(29), 22,
         b"posting word runs past the end"),
        ("posting prefix", set_bytes(27, ord("x")), 22,
         b"posting word does not have its section's prefix"),
        ("line header past end", lambda d: d + b"\x05", 76,
         b"line record header runs past the end"),
        ("line record past end", truncate(75), 67,
         b"line record of 7 bytes runs past the end"),
        ("line offset off a record", set_bytes(23, 59), 23,
         b"line offset 59 is not the start of a line record"),
        ("line lacks the word", set_bytes(23, 67), 23,
         b"line record at 67 does not hold the posting's word"),
    ]

    def test_good_file(self):
        path = self.build(self.write("f.txt", FIXTURE_SOURCE))
        self.assertRun(run("check", path), 0, stdout=path.encode() +
                       b": ok, 76 bytes, 3 prefixes, 4 postings, 2 lines\n")
        self.assertRun(run("check", self.build(CHINESE)), 0)

    def test_each_fault_is_named_with_its_offset(self):
        good = fixture_bytes(self)
        for name, damage, offset, words in self.DAMAGE:
            with self.subTest(name):
                path = self.write("bad.dict", damage(bytearray(good)))
                result = run("check", path)
                self.assertRun(result, 4, stdout=b"", stderr_has=(
                    b"damaged at offset 0x%X (%d): " % (offset, offset) + words))

    def test_unreadable_file(self):
        self.assertRun(run("check", self.path("missing.dict")), 3,
                       stderr_has=b"No such file or directory")


FIXTURE_LISTING = b"""\
%s: 76 bytes, 3 prefixes, 4 postings, 2 lines

index at 0x2, 3 entries
  0x2      prefix 61 62  section at 0x14     ab
  0x8      prefix 64 65  section at 0x26     de
  0xE      prefix 78 79  section at 0x30     xy

section 61 62 at 0x14, 2 postings
  0x16     line at 0x3A     abc
  0x1E     line at 0x43     abd

section 64 65 at 0x26, 1 postings
  0x28     line at 0x3A     def

section 78 79 at 0x30, 1 postings
  0x32     line at 0x43     xyz

lines, 2 records
  0x3A     line 1      abc/def
  0x43     line 2      abd/xyz
"""


class DumpTest(ToolCase):
    def test_listing_of_the_fixture(self):
        path = self.build(self.write("f.txt", FIXTURE_SOURCE))
        self.assertRun(run("dump", path), 0,
                       stdout=FIXTURE_LISTING % path.encode())

    def test_lines_rebuild_byte_identical(self):
        sources = {"english": ENGLISH, "chinese": CHINESE,
                   "final slash": self.write("slash.txt", b"ab/cd\nef/"),
                   "cut run": self.write("run.txt", b"y" * 250 + b"/ab\n")}
        for name, source in sources.items():
            with self.subTest(name):
                first = self.build(source, "first.dict")
                lines = run("dump", "--lines", first)
                self.assertRun(lines, 0)
                again = self.build(self.write("lines.txt", lines.stdout),
                                   "again.dict")
                self.assertEqual(self.read("first.dict"),
                                 self.read("again.dict"))

    def test_encoding_shows_the_chinese_text(self):
        path = self.build(CHINESE)
        listing = run("dump", "--encoding", "GBK", path)
        self.assertRun(listing, 0)
        self.assertIn("line 1      快乐/高兴/愉快/开心\n".encode(), listing.stdout)
        lines = run("dump", "--lines", "--encoding", "GBK", path)
        with open(CHINESE, "rb") as f:
            expected = f.read().decode("gbk").replace("\r\n", "\n")
        self.assertEqual(lines.stdout.decode(), expected)

    def test_damaged_file_is_listed_then_fails(self):
        data = fixture_bytes(self)
        path = self.write("bad.dict", data[:75])
        result = run("dump", path)
        self.assertRun(result, 4, stderr_has=b"damaged at offset 0x43")
        self.assertIn(b"section 78 79 at 0x30", result.stdout)


class ExitCodesTest(ToolCase):
    def test_usage(self):
        dict_path = self.build(ENGLISH)
        cases = [
            ((), 2), (("--help",), 0), (("--version",), 0),
            (("frob",), 2), (("lookup",), 2), (("build", ENGLISH), 2),
            (("check",), 2), (("dump", dict_path, dict_path), 2),
            (("lookup", "--nope", dict_path, "a"), 2),
            (("lookup", dict_path, "--encoding"), 2),
            (("build", "--in-place=yes", ENGLISH, dict_path), 2),
        ]
        for command in ("build", "lookup", "check", "dump"):
            cases.append(((command, "--help"), 0))
        for args, code in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                if code == 2:
                    self.assertTrue(result.stderr.startswith(b"synodict: "))
                    self.assertEqual(result.stdout, b"")
                else:
                    self.assertIn(b"synodict", result.stdout)

    def test_version(self):
        self.assertRun(run("--version"), 0, stdout=b"synodict 1.0.0\n")


if __name__ == "__main__":
    unittest.main()
