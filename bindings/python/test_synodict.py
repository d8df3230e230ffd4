"""Tests of the synodict Python module against the built libraries.

SYNODICT_LIBRARY names the shared library (the companion beside it),
SYNODICT_HEADER the public header, SYNODICT_EXAMPLES the examples
folder and SYNODICT_STRUCT_LAYOUT a program that prints the header's
struct layouts."""
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import synodict

HEADER = os.environ.get("SYNODICT_HEADER", "include/synodict.h")
STRUCT_LAYOUT = os.environ.get("SYNODICT_STRUCT_LAYOUT")
EXAMPLES = os.environ.get("SYNODICT_EXAMPLES", "examples")
ENGLISH = os.path.join(EXAMPLES, "english.txt")
CHINESE = os.path.join(EXAMPLES, "chinese.txt")  # UTF-8, BOM, CR LF
CHINESE_GBK = os.path.join(EXAMPLES, "chinese-gbk.txt")
HAPPY = ["快乐", "高兴", "愉快", "开心", "兴奋", "喜悦"]


class ModuleCase(unittest.TestCase):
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


class BuildTest(ModuleCase):
    def test_report_of_a_build(self):
        report = synodict.build(ENGLISH, self.path("en.dict"))
        self.assertEqual((report.lines, report.stored_lines, report.prefixes,
                          report.postings, report.skipped_lines, report.faults),
                         (14, 14, 29, 49, 0, []))
        self.assertEqual(report.bytes, os.path.getsize(self.path("en.dict")))

    def test_faults_name_file_line_and_column(self):
        source = self.write("s.txt", b"big/large\nsmall//little\nquick/f\tst\n")
        with self.assertRaises(synodict.SynoDictError) as caught:
            synodict.build(source, self.path("d.dict"))
        error = caught.exception
        self.assertEqual(error.name, "DICT_ERR_BAD_SOURCE")
        self.assertEqual(error.path, source)
        self.assertEqual([(f.line, f.column) for f in error.faults],
                         [(2, 7), (3, 8)])
        self.assertEqual(error.faults[1].text, "invalid byte 0x09 (tab)")
        self.assertTrue(str(error).startswith(source + ":2:7: empty word"), str(error))
        self.assertIn("1 more fault", str(error))
        self.assertFalse(os.path.exists(self.path("d.dict")))

        with self.assertRaises(synodict.SynoDictError) as caught:
            synodict.build(source, self.path("d.dict"), max_faults=1)
        self.assertEqual(len(caught.exception.faults), 1)

    def test_a_source_that_never_ends_fails_at_once(self):
        for source_encoding in (None, "gbk", "utf-8"):
            with self.subTest(source_encoding=source_encoding):
                with self.assertRaises(synodict.SynoDictError) as caught:
                    synodict.build("/dev/zero", self.path("z.dict"),
                                   source_encoding=source_encoding)
                self.assertEqual(caught.exception.faults[0][:2], (1, 1))
                self.assertIn("NUL", caught.exception.faults[0].text)

    def test_skip_bad_lines(self):
        source = self.write("s.txt", b"big/large\nsmall//little\nfast/quick\n")
        dict_path = self.path("d.dict")
        report = synodict.build(source, dict_path, skip_bad_lines=True)
        self.assertEqual((report.lines, report.stored_lines, report.skipped_lines),
                         (3, 2, 1))
        self.assertEqual([(f.line, f.text) for f in report.faults], [(2, "empty word")])
        self.assertEqual(synodict.lookup(dict_path, b"small"), [b"small"])
        self.assertEqual(synodict.lookup(dict_path, b"fast"), [b"fast", b"quick"])

    def test_phrases_folding_and_bad_words(self):
        source = self.write("p.txt", "Ice  Cream/Gelato\nStra\u00dfe/Road\nbig/la\trge\n"
                            .encode())
        phrases = self.path("phrases.dict")
        with self.assertRaises(synodict.SynoDictError):
            synodict.build(source, phrases)
        report = synodict.build(source, phrases, skip_bad_words=True)
        self.assertEqual([(f.line, f.column, f.text) for f in report.faults],
                         [(3, 7, "invalid byte 0x09 (tab)")])
        self.assertEqual(synodict.lookup(phrases, "Ice Cream"), ["Ice Cream", "Gelato"])
        folded = self.path("folded.dict")
        synodict.build(source, folded, fold=True, skip_bad_words=True)
        with synodict.Dictionary(folded) as d:
            self.assertEqual(d.lookup("ICE CREAM"), ["ice cream", "gelato"])
            self.assertEqual(d.lookup("STRASSE"), ["strasse", "road"])
        self.assertEqual(synodict.lookup(folded, synodict.fold("ICE CREAM")),
                         ["ice cream", "gelato"])
        self.assertEqual(synodict.fold("Stra\u00dfe"), "strasse")
        self.assertEqual(synodict.fold(b"E\xcc\x81T\xc3\xa9"), b"\xc3\xa9t\xc3\xa9")
        self.assertEqual(synodict.fold("\u00df" * 100), "ss" * 100)
        with self.assertRaises(ValueError):
            synodict.fold(b"\xc3")
        for options in ({"fold": True, "strict_words": True},
                        {"skip_bad_words": True, "encoding": "utf-8"},
                        {"skip_bad_words": True, "skip_bad_lines": True}):
            with self.subTest(options=options):
                with self.assertRaises(ValueError):
                    synodict.build(source, self.path("x.dict"), **options)

    def test_encodings(self):
        utf8 = self.path("utf8.dict")
        synodict.build(CHINESE, utf8)  # UTF-8 by its text, without asking
        gbk = self.path("gbk.dict")
        synodict.build(CHINESE, gbk, encoding="gbk", source_encoding="utf-8")
        with synodict.Dictionary(utf8) as d:
            self.assertEqual(d.recorded_encoding, "UTF-8")
            self.assertEqual(d.lookup("高兴"), HAPPY)
        with synodict.Dictionary(gbk) as d:
            self.assertEqual(d.recorded_encoding, "GBK")
            self.assertEqual(d.lookup("高兴"), HAPPY)
            self.assertEqual(d.lookup("高兴".encode("gbk")),
                             [w.encode("gbk") for w in HAPPY])

    def test_sources_that_cannot_be_read_as_asked_say_why(self):
        for keywords, reason in (({"source_encoding": "no-such-code"}, "no-such-code"),
                                 ({"encoding": "latin1"}, "single-byte encoding"),
                                 ({"format": "mythes", "encoding": "gbk"}, "UTF-8 dictionary")):
            with self.subTest(**keywords):
                with self.assertRaises(ValueError) as caught:
                    synodict.build(ENGLISH, self.path("d.dict"), **keywords)
                self.assertIn(reason, str(caught.exception))
                self.assertFalse(os.path.exists(self.path("d.dict")))

    def test_several_sources_name_their_own_faults(self):
        a = self.write("a.txt", b"big/large\nf\tst/quick\n")
        b = self.write("b.txt", "ok/fine\ncafé/bistro\n".encode("latin-1"))
        with self.assertRaises(synodict.SynoDictError) as caught:
            synodict.build([a, b], self.path("d.dict"))
        self.assertEqual([(f.source, f.line, f.column, f.kind) for f in caught.exception.faults],
                         [(a, 2, 2, 1), (b, 2, 4, 17)])
        report = synodict.build([ENGLISH, b], self.path("d.dict"),
                                source_encoding="ISO-8859-1")
        self.assertEqual(report.lines, 16)
        self.assertEqual(synodict.lookup(self.path("d.dict"), "bistro"), ["café", "bistro"])

    def test_an_encoding_no_dictionary_records_is_named(self):
        for encoding in ("\x1b[31m", "ebcdic-us", "utf-16", "no-such-code"):
            with self.subTest(encoding=encoding):
                with self.assertRaises(ValueError) as caught:
                    synodict.build(ENGLISH, self.path("d.dict"), encoding=encoding)
                message = str(caught.exception)
                self.assertIn("cannot record the encoding", message)
                self.assertNotIn("\x1b", message)
                self.assertFalse(os.path.exists(self.path("d.dict")))

    def test_a_crafted_encoding_name_reaches_no_terminal_raw(self):
        # No build records such a name; a crafted trailer (36 bytes, the
        # name first, outside the hash) does.
        synodict.build(ENGLISH, self.path("en.dict"))
        with open(self.path("en.dict"), "rb") as f:
            data = bytearray(f.read())
        start = len(data) - 36
        data[start:start + 16] = b"\x1b[31mX\x07".ljust(16, b"\0")
        crafted = self.write("crafted.dict", bytes(data))
        with synodict.Dictionary(crafted) as d:
            self.assertEqual(d.recorded_encoding, "\\x1B[31mX\\x07")
            self.assertEqual(d.lookup(b"big")[0], b"big")
            with self.assertRaises(LookupError) as caught:
                d.lookup("big")
            self.assertNotIn("\x1b", str(caught.exception))
            self.assertNotIn("\x07", str(caught.exception))

    def test_unconvertible_character_is_a_fault(self):
        source = self.write("zh.txt", "好/善\n快乐/😀/高兴\n平静/安静\n".encode())
        with self.assertRaises(synodict.SynoDictError) as caught:
            synodict.build(source, self.path("d.dict"), encoding="gbk",
                           source_encoding="utf-8")
        self.assertEqual([(f.line, f.column) for f in caught.exception.faults], [(2, 4)])
        self.assertIn(source + ":2:4: a character that cannot be converted",
                      str(caught.exception))
        report = synodict.build(source, self.path("d.dict"), encoding="gbk",
                                source_encoding="utf-8", skip_bad_lines=True)
        self.assertEqual(report.skipped_lines, 1)
        self.assertEqual(synodict.lookup(self.path("d.dict"), "安静", encoding="gbk"),
                         ["平静", "安静"])
        # Bytes the source's encoding does not define are no character.
        for data, encoding, column, name in ((b"a/b\nc/\xff/d\n", "utf-8", 3, "UTF-8"),
                                             (b"a/b\n\x81/c\n", "gbk", 1, "GBK")):
            with self.subTest(encoding=encoding):
                source = self.write("bad.txt", data)
                with self.assertRaises(synodict.SynoDictError) as caught:
                    synodict.build(source, self.path("d.dict"), source_encoding=encoding)
                self.assertIn("%s:2:%d: invalid %s sequence" % (source, column, name),
                              str(caught.exception))

    def test_errors_name_the_path_that_failed(self):
        dict_path = self.path("en.dict")
        synodict.build(ENGLISH, dict_path)
        cases = [
            # call, exception, name, path
            (lambda: synodict.build(self.path("missing.txt"), dict_path),
             FileNotFoundError, None, self.path("missing.txt")),
            (lambda: synodict.build(ENGLISH, self.path("no/dir.dict")),
             synodict.SynoDictError, None, self.path("no/dir.dict")),
            (lambda: synodict.build(ENGLISH, self.dir),
             synodict.SynoDictError, "DICT_ERR_NOT_REGULAR_FILE", self.dir),
            (lambda: synodict.lookup(self.dir, b"a"),
             synodict.SynoDictError, "DICT_ERR_FILE", self.dir),
            (lambda: synodict.lookup(self.path("missing.dict"), b"a"),
             FileNotFoundError, None, self.path("missing.dict")),
            (lambda: synodict.Dictionary(self.path("missing.dict")),
             FileNotFoundError, None, self.path("missing.dict")),
            (lambda: synodict.Dictionary(self.write("text.dict", b"big/large\n" * 9)),
             synodict.SynoDictError, "DICT_ERR_DAMAGED", self.path("text.dict")),
        ]
        for call, exception, name, path in cases:
            with self.subTest(path=path, name=name):
                with self.assertRaises(exception) as caught:
                    call()
                if name is not None:
                    self.assertEqual(caught.exception.name, name)
                self.assertIn(path, str(caught.exception))


class LookupTest(ModuleCase):
    def setUp(self):
        super().setUp()
        self.english = self.path("en.dict")
        synodict.build(ENGLISH, self.english)
        self.chinese = self.path("zh.dict")
        synodict.build(CHINESE, self.chinese)

    def test_answers_of_every_route(self):
        cases = [
            # word, answer
            (b"wide", [b"large", b"wide", b"broad"]),
            (b"absent", [b"absent"]),
            # A word the library answers alone comes back whole, whatever
            # it holds.
            (b"/", [b"/"]),
            (b"large/wide", [b"large/wide"]),
            (b"", [b""]),
            # Neither split at its LF nor cut at its CR by the batch call.
            (b"wide\nlarge", [b"wide\nlarge"]),
            (b"wide\r", [b"wide\r"]),
            ("wide\r\n", ["wide\r\n"]),
            ("高兴", HAPPY),
            ("没有", ["没有"]),
            ("高兴".encode(), [w.encode() for w in HAPPY]),
        ]
        with synodict.Dictionary(self.english) as en, \
                synodict.Dictionary(self.chinese) as zh:
            words = [word for word, _ in cases]
            for word, answer in cases:
                with self.subTest(word=word):
                    path, d = ((self.chinese, zh)
                               if word and (isinstance(word, str) or word[0] > 0x7F)
                               else (self.english, en))
                    self.assertEqual(synodict.lookup(path, word), answer)
                    self.assertEqual(d.lookup(word), answer)
                    self.assertEqual(d.lookup_many([word]), [answer])
            self.assertEqual(en.lookup_many(words[:8] * 300),
                             [answer for _, answer in cases[:8]] * 300)
            self.assertEqual(en.lookup_many([]), [])

    def test_threads_share_a_dictionary(self):
        words = [b"wide", b"large", b"fast", b"absent", b"near", b"clever"] * 200
        with synodict.Dictionary(self.english) as d:
            expected = [d.lookup(w) for w in words]
            results = {}

            def work(n):
                mine = [d.lookup(w) for w in words]
                results[n] = (mine, d.lookup_many(words),
                              [synodict.lookup(self.english, w) for w in words[:60]])

            threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        for n, (one, many, per_call) in results.items():
            with self.subTest(thread=n):
                self.assertEqual(one, expected)
                self.assertEqual(many, expected)
                self.assertEqual(per_call, expected[:60])

    def test_close_while_other_threads_look_up(self):
        # The handle is freed only once no lookup is inside it: answers stay
        # right up to the close, and every thread then meets ValueError.
        d = synodict.Dictionary(self.english)
        started = threading.Barrier(5)
        outcomes = {}

        def work(n):
            answers = 0
            started.wait()
            try:
                while True:
                    if n % 2:
                        assert d.lookup_many([b"wide"] * 50) == [[b"large", b"wide", b"broad"]] * 50
                    else:
                        assert d.lookup(b"wide") == [b"large", b"wide", b"broad"]
                    answers += 1
            except ValueError:
                outcomes[n] = answers

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        started.wait()
        time.sleep(0.05)
        d.close()
        for t in threads:
            t.join()
        self.assertEqual(sorted(outcomes), [0, 1, 2, 3])

    def test_module_lookup_with_an_encoding(self):
        gbk = self.path("gbk.dict")
        synodict.build(CHINESE_GBK, gbk, encoding="none")
        self.assertEqual(synodict.lookup(gbk, "平静", encoding="gbk"),
                         ["安静", "宁静", "平静", "寂静", "镇定", "冷静"])
        # The dictionary records no encoding: str words are taken as UTF-8.
        self.assertEqual(synodict.lookup(gbk, "平静"), ["平静"])
        with synodict.Dictionary(gbk, encoding="gbk") as d:
            self.assertEqual(d.lookup("平静"), ["安静", "宁静", "平静", "寂静", "镇定", "冷静"])
        with self.assertRaises(UnicodeEncodeError):
            synodict.lookup(gbk, "😀", encoding="gbk")

    def test_answer_modes(self):
        source = self.write("r.txt", b"big/large\nlarge/big/huge\nhuge/vast\nsolo\n" +
                            b"".join(b"w/v%d\n" % i for i in range(150)))
        dict_path = self.path("r.dict")
        synodict.build(source, dict_path)
        many = [b"w"] + [b"v%d" % i for i in range(150)]
        cases = [
            # modes, word, answer
            ({}, b"huge", [b"large", b"big", b"huge", b"vast"]),
            ({"unique": True}, b"huge", [b"huge", b"vast", b"large", b"big"]),
            ({"unique": True}, "huge", ["huge", "vast", "large", "big"]),
            ({"groups": True}, b"huge", [[b"large", b"big", b"huge"], [b"huge", b"vast"]]),
            ({"groups": True, "unique": True}, "huge",
             [["huge", "vast"], ["large", "big", "huge"]]),
            ({"groups": True}, b"absent", [[b"absent"]]),
            ({}, b"w", many[:101]),
            ({"every_line": True}, b"w", many),
            ({"every_line": True, "unique": True}, "w", [w.decode() for w in many]),
        ]
        for modes, word, answer in cases:
            with self.subTest(modes=modes, word=word):
                with synodict.Dictionary(dict_path, **modes) as d:
                    self.assertEqual(d.lookup(word), answer)
                    self.assertEqual(d.lookup_many([word, b"absent"]),
                                     [answer, [[b"absent"]] if d.groups else [b"absent"]])
        with synodict.Dictionary(dict_path) as d:
            # A group of one and a word of no group both answer [word].
            self.assertEqual(d.lookup(b"solo"), [b"solo"])
            for word, found in ((b"solo", True), (b"vast", True), (b"absent", False), ("w", True),
                                (b"", False), (b"a/b", False)):
                with self.subTest(word=word):
                    self.assertEqual(d.found(word), found)

    def test_an_answer_of_every_line_past_the_batch_room(self):
        # Ten lines of 16,000 one-byte words: "w" answers 320,001 bytes from
        # every line, more than a batch block holds; it is answered alone.
        letters = b"abcdefghijklmnopqrstuvxyz0123456789"
        entries = [letters[i % len(letters):][:1] for i in range(16000)]
        source = self.write("long.txt", (b"/".join([b"w"] + entries) + b"\n") * 10)
        dict_path = self.path("long.dict")
        synodict.build(source, dict_path)
        with synodict.Dictionary(dict_path, every_line=True) as d:
            self.assertEqual(d.lookup_many([b"zz", b"w", b"zz"]),
                             [[b"zz"], [b"w"] + entries * 10, [b"zz"]])

    def test_lookup_many_takes_words_not_one_word(self):
        with synodict.Dictionary(self.english) as d:
            for words in ("wide", b"wide", bytearray(b"wide")):
                with self.subTest(words=words):
                    with self.assertRaises(TypeError):
                        d.lookup_many(words)

    def test_bad_words(self):
        with synodict.Dictionary(self.english) as d:
            for call in (d.lookup, lambda w: d.lookup_many([w]),
                         lambda w: synodict.lookup(self.english, w)):
                for word, exception in ((b"a\0b", ValueError), (3, TypeError)):
                    with self.subTest(word=word):
                        with self.assertRaises(exception):
                            call(word)

    def test_stale_and_close(self):
        d = synodict.Dictionary(self.english)
        self.assertFalse(d.stale)
        synodict.build(ENGLISH, self.english)  # atomic: a new file
        self.assertTrue(d.stale)
        self.assertEqual(d.lookup(b"wide"), [b"large", b"wide", b"broad"])
        d.close()
        d.close()
        for call in (lambda: d.lookup(b"wide"), lambda: d.lookup_many([]),
                     lambda: d.lookup_many(iter([b"wide"])), lambda: d.stale):
            with self.assertRaises(ValueError):
                call()
        with synodict.Dictionary(self.english) as fresh:
            self.assertFalse(fresh.stale)


class IndexTest(ModuleCase):
    """build(index=), reindex, check and Dictionary(copy=)."""

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_the_index_is_built_checked_and_given_or_taken(self):
        indexed, plain = self.path("i.dict"), self.path("p.dict")
        built = synodict.build(ENGLISH, indexed)
        index_bytes = built.counts[10]
        self.assertGreater(index_bytes, 0)
        self.assertEqual(synodict.build(ENGLISH, plain, index=False).counts[10], 0)
        report = synodict.check(indexed)
        self.assertEqual((report.bytes, report.index_bytes), (built.bytes, index_bytes))
        self.assertGreater(report.index_offset, 0)
        self.assertGreater(report.index_version, 0)
        self.assertEqual((report.prefixes, report.postings, report.lines), (29, 49, 14))
        self.assertEqual((report.encoding, report.encoding_name), ("utf-8 phrases", "UTF-8"))
        # The trailer alone says the same of the index, and nothing of the walk.
        alone = synodict.check(indexed, trailer_only=True)
        self.assertEqual((alone.prefixes, alone.postings, alone.lines), (None, None, None))
        self.assertEqual(alone._replace(prefixes=29, postings=49, lines=14), report)
        self.assertEqual(synodict.check(plain)[-3:], (0, 0, 0))
        words = ["large", "fast", "zzz", b"near", "\u00e9t\u00e9"]
        expected = [synodict.lookup(plain, w) for w in words]
        for path, copy in ((indexed, False), (indexed, True), (plain, True)):
            with self.subTest(path=os.path.basename(path), copy=copy), \
                    synodict.Dictionary(path, copy=copy) as d:
                self.assertEqual([d.lookup(w) for w in words], expected)
                self.assertEqual(d.lookup_many(words), expected)
        original = self.read(plain)
        given = synodict.reindex(plain)
        self.assertEqual((given.counts[10], given.bytes, given.stored_lines),
                         (index_bytes, built.bytes, 14))
        self.assertEqual(self.read(plain), self.read(indexed))
        self.assertEqual(synodict.reindex(plain, index=False).counts[10], 0)
        self.assertEqual(self.read(plain), original)

    def test_copy_outlives_a_file_cut_short(self):
        # Mapped, a dictionary truncated under the host ends it with SIGBUS
        # (under a sanitizer's runtime, its report and exit); copied into
        # memory, it answers on.
        path = self.path("d.dict")
        script = ("import os, sys, synodict\n"
                  "d = synodict.Dictionary(sys.argv[1], copy=sys.argv[2] == 'copy')\n"
                  "d.lookup('near')\n"
                  "os.truncate(sys.argv[1], 0)\n"
                  "print(d.lookup('fast'), d.lookup_many(['large']))\n")
        for mode in ("map", "copy"):
            with self.subTest(mode=mode):
                synodict.build(ENGLISH, path)
                result = subprocess.run([sys.executable, "-c", script, path, mode],
                                        capture_output=True, text=True, timeout=60)
                if mode == "map":
                    self.assertNotEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, "")
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, "%r %r\n" % (
                        ["quick", "fast", "rapid", "swift", "firm", "fixed"],
                        [["big", "large", "huge", "vast", "enormous", "wide", "broad"]]))

    def test_files_that_fail_are_named_and_left_as_they_are(self):
        text = self.write("text.dict", b"big/large\n" * 20)
        for call in (synodict.reindex, synodict.check):
            with self.subTest(call=call.__name__):
                with self.assertRaises(synodict.SynoDictError) as caught:
                    call(text)
                self.assertEqual(caught.exception.name, "DICT_ERR_DAMAGED")
                self.assertIn(text, str(caught.exception))
                if call is synodict.check:
                    self.assertIn("damaged at offset ", str(caught.exception))
                self.assertEqual(self.read(text), b"big/large\n" * 20)
                with self.assertRaises(FileNotFoundError):
                    call(self.path("missing.dict"))


class HeaderTest(unittest.TestCase):
    def test_names_meanings_and_sizes_match_the_header(self):
        with open(HEADER) as f:
            header = f.read()
        declared = {int(value): (name, meaning) for name, value, meaning in re.findall(
            r"^#define\s+(DICT_\w+)\s+(\d+)\s+/\* (.*) \*/$", header, re.M)}
        self.assertGreater(len(declared), 10)
        self.assertEqual(synodict.STATUS_NAMES,
                         {code: name for code, (name, _) in declared.items()})
        for code, (_, meaning) in declared.items():
            self.assertEqual(synodict.status_text(code), meaning)
        sizes = dict(re.findall(r"^#define\s+(SYNODICT_RESULT_BUFFER_BYTES|"
                                r"MAX_RESULT_BYTES)\s+(\d+)", header, re.M))
        self.assertEqual(synodict.RESULT_BUFFER_BYTES,
                         int(sizes["SYNODICT_RESULT_BUFFER_BYTES"]))
        self.assertEqual(synodict.MAX_RESULT_BYTES, int(sizes["MAX_RESULT_BYTES"]))

    @unittest.skipUnless(STRUCT_LAYOUT, "SYNODICT_STRUCT_LAYOUT is not set")
    def test_struct_layouts_match_the_header(self):
        # The C compiler's layout of each struct, against the module's copy.
        printed = subprocess.run([STRUCT_LAYOUT], check=True, capture_output=True,
                                 text=True).stdout
        structs = {"SynoDictBuildOptions": synodict._BuildOptions,
                   "SynoDictFault": synodict._Fault,
                   "SynoDictBuildReport": synodict._BuildReport,
                   "SynoDictOpenOptions": synodict._OpenOptions,
                   "SynoDictCheckOptions": synodict._CheckOptions,
                   "SynoDictCheckReport": synodict._CheckReport}
        seen = set()
        for line in printed.splitlines():
            what, value = line.rsplit(" ", 1)
            if what.endswith(" size"):
                name = what[:-len(" size")]
                self.assertEqual(ctypes.sizeof(structs[name]), int(value), name)
            else:
                name, field = what.split(".")
                self.assertEqual(getattr(structs[name], field).offset, int(value), what)
                seen.add(what)
        for name, struct in structs.items():
            for field, _ in struct._fields_:
                self.assertIn(name + "." + field, seen)


class DiagnosticTest(ModuleCase):
    def test_the_library_line_is_in_the_exception_and_not_on_stderr(self):
        dict_path = self.path("en.dict")
        synodict.build(ENGLISH, dict_path)
        damaged = self.write("text.dict", b"big/large\n" * 9)
        cases = [
            # call, the library's line
            (lambda: synodict.Dictionary(self.dir),
             "Open %s for read error: Is a directory" % self.dir),
            (lambda: synodict.Dictionary(damaged),
             "Check %s error: damaged at offset 2: " % damaged),
            (lambda: synodict.build(ENGLISH, self.path("no/dir.dict")),
             "Creat file %s error: No such file or directory" % self.path("no/dir.dict")),
        ]
        for call, line in cases:
            with self.subTest(line=line):
                with tempfile.TemporaryFile() as captured:
                    saved = os.dup(2)
                    os.dup2(captured.fileno(), 2)
                    try:
                        with self.assertRaises(synodict.SynoDictError) as caught:
                            call()
                    finally:
                        os.dup2(saved, 2)
                        os.close(saved)
                    captured.seek(0)
                    self.assertEqual(captured.read(), b"")
                self.assertTrue(caught.exception.diagnostic.startswith(line),
                                caught.exception.diagnostic)
                self.assertIn(" (" + line, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
