#!/usr/bin/env python3
"""End-to-end tests of the synodict tool: each runs the real binary and
checks its standard output, standard error and exit status.

SYNODICT_TOOL names the binary and SYNODICT_EXAMPLES the examples folder.
"""
import fcntl
import os
import pty
import random
import re
import resource
import select
import signal
import stat
import subprocess
import tempfile
import threading
import time
import tty
import unittest

TOOL = os.environ.get("SYNODICT_TOOL", "synodict")
EXAMPLES = os.environ.get("SYNODICT_EXAMPLES", "examples")
ENGLISH = os.path.join(EXAMPLES, "english.txt")
CHINESE_GBK = os.path.join(EXAMPLES, "chinese-gbk.txt")
# The same synonyms as UTF-8 with a byte order mark and CR LF.
CHINESE = os.path.join(EXAMPLES, "chinese.txt")

# The 76 bytes doc/format.md lays out byte by byte (prefixes ab, de, xy;
# sections at 20, 38, 48; line records at 58 and 67), then the trailer.
FIXTURE_SOURCE = b"abc/def\r\nabd/xyz\n"
TRAILER_BYTES = 36


def run(*args, stdin=b"", **kwargs):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True,
                          timeout=120, **kwargs)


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

    def build(self, source, name="d.dict", *options):
        result = run("build", *options, source, self.path(name))
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(name)

    def assertRun(self, result, code, stdout=None, stderr_has=None):
        self.assertEqual(result.returncode, code,
                         (result.stdout, result.stderr))
        if stdout is not None:
            self.assertEqual(result.stdout, stdout)
        if stderr_has is not None:
            self.assertIn(stderr_has, result.stderr)


class BuildTest(ToolCase):
    def test_summary_line_and_same_bytes_as_in_place(self):
        dict_path = self.path("d.dict")
        result = run("build", "--no-index", ENGLISH, dict_path)
        self.assertRun(result, 0, stdout=dict_path.encode() +
                       b": UTF-8 phrase-rule dictionary, 14 lines, 29 prefixes, "
                       b"49 postings, 1120 bytes written\n")
        # Words of letters and digits alone: the UTF-8 rules, the first trailer.
        strict = run("build", "--strict-words", "--no-index", ENGLISH, self.path("strict.dict"))
        self.assertRun(strict, 0, stdout=self.path("strict.dict").encode() +
                       b": UTF-8 dictionary, 14 lines, 29 prefixes, "
                       b"49 postings, 1092 bytes written\n")
        for options in (("--no-index",), ()):
            with self.subTest(options=options):
                self.assertRun(run("build", *options, ENGLISH, dict_path), 0)
                self.assertRun(run("build", "--in-place", *options, ENGLISH,
                                   self.path("in-place.dict")), 0)
                self.assertEqual(self.read("d.dict"), self.read("in-place.dict"))

    def test_utf8_source_with_bom_and_crlf_builds_and_answers_without_flags(self):
        dict_path = self.path("words.dict")
        result = run("build", CHINESE, dict_path)
        self.assertRun(result, 0)
        self.assertIn(b": UTF-8 phrase-rule dictionary, 12 lines, ", result.stdout)
        answer = "快乐/高兴/愉快/开心/兴奋/喜悦\n".encode()
        self.assertRun(run("lookup", dict_path, "高兴"), 0, stdout=answer)
        self.assertRun(run("lookup", dict_path, stdin="高兴\r\n".encode()), 0,
                       stdout=answer)

    def test_converted_source_answers_like_the_gbk_one(self):
        converted = self.build(CHINESE, "converted.dict", "--from", "UTF-8",
                               "--encoding", "GBK")
        plain = self.build(CHINESE_GBK, "plain.dict", "--encoding", "GBK")
        # The dictionary records GBK: a UTF-8 terminal needs no flag.
        words = "高兴\n平静\n朋友\n没有\n".encode()
        self.assertRun(run("lookup", converted, stdin=words), 0,
                       stdout=run("lookup", plain, stdin=words).stdout)
        self.assertEqual(self.read("converted.dict"), self.read("plain.dict"))

    def test_several_sources_build_one_dictionary(self):
        gbk = self.write("zh.txt", "平静/安静\n".encode("gbk"))
        latin = self.write("fr.txt", "ok/fine\ncafé/bistro\n".encode("latin-1"))
        dict_path = self.path("d.dict")
        # Each source is read on its own: the first fault of each is named.
        result = run("build", ENGLISH, gbk, latin, dict_path)
        self.assertRun(result, 3, stdout=b"")
        self.assertIn(gbk.encode() + b":1:2: looks like GBK", result.stderr)
        self.assertIn(latin.encode() + b":2:4: looks like ISO-8859-1", result.stderr)
        self.assertIn(b"3 sources: 2 faults\n", result.stderr)
        self.assertFalse(os.path.exists(dict_path))
        result = run("build", "--from", "auto", "--encoding", "GBK", ENGLISH, CHINESE,
                     dict_path)
        self.assertRun(result, 0)
        self.assertIn(b": double-byte dictionary (GBK), 26 lines, ", result.stdout)
        self.assertRun(run("lookup", dict_path, "高兴", "large"), 0, stdout=(
            "快乐/高兴/愉快/开心/兴奋/喜悦\nbig/large/huge/vast/enormous/wide/broad\n").encode())

    def test_unknown_format_is_a_usage_error(self):
        result = run("build", "--format", "csv", ENGLISH, self.path("d.dict"))
        self.assertRun(result, 2, stdout=b"",
                       stderr_has=b"unknown format 'csv' (lines, mythes or solr)")

    def test_thesaurus_faults_are_told_and_counted_by_kind(self):
        # A MyThes word holding "/" is left out and told, though the build
        # goes on; words quoted in a fault's text are counted by kind.
        mythes = self.write("s.dat", b"UTF-8\nbig|1\n-|large|24/7|1/2\nsmall|2\n"
                            b"-|little|a/b\n-|tiny (antonym)|c/d\n")
        dict_path = self.path("d.dict")
        result = run("build", "--format", "mythes", "--max-errors=1", mythes, dict_path)
        self.assertRun(result, 0)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[:3], [
            mythes.encode() + b':3:9: warning: "/" inside the word "24/7"',
            b" -|large|24/7|1/2", b" " + b" " * 8 + b"^"])
        # One fault a line: "1/2" beside "24/7" is left out untold.
        self.assertEqual(lines[3:], [mythes.encode() + b': 3 lines with words left out '
                                     b'(the first 1 shown): 3 word holding "/"'])
        self.assertRun(run("lookup", dict_path, "large", "little", "tiny"), 0,
                       stdout=b"big/large\nsmall/little\ntiny\n")
        # A control byte inside a word is counted by its kind too.
        control = self.write("c.dat", b"UTF-8\nbig|3\n-|lar\x01ge\n-|hu\x02ge\n-|24/7\n"
                             b"small|1\n-|lit\x03tle\n")
        result = run("build", "--format", "mythes", "--max-errors=0", control, dict_path)
        self.assertRun(result, 0)
        self.assertTrue(result.stderr.endswith(
            control.encode() + b': 4 lines with words left out (none shown): '
            b'3 control byte inside a word, 1 word holding "/"\n'), result.stderr)
        solr = self.write("s.txt", b"a, b\nTV => tv\nc, 1/2\nd, 3/4\n")
        result = run("build", "--format", "solr", "--max-errors=0", solr, dict_path)
        self.assertRun(result, 3, stdout=b"")
        self.assertTrue(result.stderr.endswith(
            solr.encode()
            + b': 3 faults (none shown): 2 word holding "/", 1 one-way mapping\n'),
            result.stderr)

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
            old = held.read()
            self.build(ENGLISH)
            held.seek(0)
            self.assertEqual(held.read(), old)
        self.assertNotEqual(self.read("d.dict"), old)

    def test_past_the_first_librarys_limits(self):
        source = b"".join(b"w%d/x%d\n" % (i, i) for i in range(100000))
        result = run("build", self.write("big.txt", source), self.path("big.dict"))
        self.assertRun(result, 0)
        self.assertIn(b" 100000 lines, ", result.stdout)
        self.assertIn(b"past createSynoDictAPI's limit of 65,535 lines",
                      result.stdout)
        self.assertRun(run("lookup", self.path("big.dict"), "x99999"), 0,
                       stdout=b"w99999/x99999\n")

    def test_unknown_or_overlong_encoding_is_a_usage_error(self):
        for option in (["--encoding", "NO-SUCH-CODE"], ["--from", "NO-SUCH-CODE"],
                       ["--encoding", "X" * 17], ["--max-errors", "-1"],
                       ["--encoding", "EBCDIC-US"]):
            with self.subTest(option=option):
                result = run("build", *option, ENGLISH, self.path("d.dict"))
                self.assertRun(result, 2, stdout=b"")
                if "NO-SUCH-CODE" in option:
                    self.assertIn(b"NO-SUCH-CODE", result.stderr)
                    self.assertIn(b": iconv knows no such conversion",
                                  result.stderr)
                if "EBCDIC-US" in option:
                    # iconv knows it, but its letters are not ASCII's.
                    self.assertIn(b"EBCDIC-US does not keep the ASCII",
                                  result.stderr)
                self.assertFalse(os.path.exists(self.path("d.dict")))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class TargetTest(ToolCase):
    """What DICT may name, and what a build leaves there when it fails."""

    def test_non_regular_dict_is_refused_and_untouched(self):
        target = self.write("target.txt", b"precious\n")
        os.chmod(target, 0o604)
        os.symlink(target, self.path("link.dict"))
        os.mkfifo(self.path("fifo.dict"))
        os.mkdir(self.path("dir.dict"))
        cases = [(self.path("link.dict"), b"a symbolic link"),
                 (self.path("fifo.dict"), b"a FIFO"),
                 (self.path("dir.dict"), b"a directory"),
                 ("/dev/null", b"a device")]
        for dict_path, kind in cases:
            for options in ([], ["--in-place"]):
                with self.subTest(dict=dict_path, options=options):
                    result = run("build", *options, ENGLISH, dict_path)
                    self.assertRun(result, 2, stdout=b"", stderr_has=(
                        dict_path.encode() + b" is " + kind +
                        b", not a regular file: refusing to replace it"))
        self.assertEqual(self.read("target.txt"), b"precious\n")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o604)
        self.assertTrue(os.path.islink(self.path("link.dict")))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo.dict")).st_mode))
        self.assertEqual(os.listdir(self.path("dir.dict")), [])

    def test_dash_reads_standard_input_and_writes_standard_output(self):
        reference = self.read_built(ENGLISH)
        with open(ENGLISH, "rb") as f:
            source = f.read()
        piped = run("build", "-", "-", stdin=source)
        self.assertRun(piped, 0, stdout=reference)
        self.assertIn(b"standard output: UTF-8 phrase-rule dictionary, 14 lines",
                      piped.stderr)
        self.assertRun(run("build", "-", self.path("stdin.dict"), stdin=source), 0)
        self.assertEqual(self.read("stdin.dict"), reference)
        bad = run("build", "-", "-", stdin=b"ab\ncd//ef\n")
        self.assertRun(bad, 3, stdout=b"", stderr_has=b"<stdin>:2:4: empty word")

    def test_the_source_itself_is_refused_as_dict(self):
        source = self.write("s.txt", b"ab/cd\n")
        os.link(source, self.path("hard.txt"))
        for dict_path in (source, self.path("hard.txt")):
            with self.subTest(dict=dict_path):
                self.assertRun(run("build", source, dict_path), 2, stdout=b"",
                               stderr_has=b"are the same file: refusing to replace the source")
        self.assertEqual(self.read("s.txt"), b"ab/cd\n")

    def test_sources_that_never_end_fail_at_once(self):
        # Converted or not, a NUL ends the reading of an ASCII-compatible
        # source: it is a NUL in any such encoding.
        for options in ([], ["--from", "GBK"], ["--from", "UTF-8", "--encoding", "GBK"]):
            with self.subTest(options=options):
                result = run("build", *options, "/dev/zero", self.path("z.dict"))
                self.assertRun(result, 3, stdout=b"",
                               stderr_has=b"/dev/zero:1:1: invalid byte 0x00 (NUL)")
        self.assertEqual(os.listdir(self.dir), [])

    def test_wide_source_from_a_pipe_is_read_whole(self):
        # A pipe's bytes are read until a byte no source holds; under a
        # UTF-16 mark a NUL is half of every ASCII character.
        data = "big/large\nsmall/little\n".encode("utf-16")
        result = run("build", "-", self.path("d.dict"), stdin=data)
        self.assertRun(result, 0, stderr_has=b"")
        self.assertIn(b"2 lines", result.stdout)
        self.assertRun(run("lookup", self.path("d.dict"), "little"), 0,
                       stdout=b"small/little\n")

    def test_named_fifo_whose_writer_is_gone(self):
        # The writer may write and close before the source is read: the
        # bytes wait in the FIFO for the one reader that opened it.
        fifo = self.path("f.fifo")
        os.mkfifo(fifo)

        def write():
            with open(fifo, "wb") as f:
                f.write(b"big/large\n")

        writer = threading.Thread(target=write)
        writer.start()
        result = subprocess.run([TOOL, "build", fifo, self.path("d.dict")],
                                capture_output=True, timeout=20)
        writer.join()
        self.assertRun(result, 0)
        self.assertRun(run("lookup", self.path("d.dict"), "large"), 0, stdout=b"big/large\n")

    def test_interrupted_build_to_standard_output_leaves_nothing(self):
        # Not even SIGKILL, which nothing can hold off, leaves a file: the
        # dictionary goes through one with no name.
        source = self.write("s.txt", b"".join(
            b"w%d/x%d/y%d\n" % (i, i, i) for i in range(60000)))
        tmp = self.path("tmp")
        os.mkdir(tmp)
        rng = random.Random(11)
        for end in (subprocess.Popen.terminate, subprocess.Popen.kill):
            for round_ in range(12):
                with self.subTest(end=end.__name__, round=round_):
                    proc = subprocess.Popen([TOOL, "build", source, "-"],
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL,
                                            env=dict(os.environ, TMPDIR=tmp))
                    time.sleep(rng.uniform(0, 0.1))
                    end(proc)
                    proc.wait()
                    self.assertEqual(os.listdir(tmp), [])

    def test_dash_refuses_a_terminal(self):
        master, slave = pty.openpty()
        try:
            result = subprocess.run([TOOL, "build", ENGLISH, "-"], stdout=slave,
                                    stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"will not write a dictionary to a terminal", result.stderr)

    def read_built(self, source):
        path = self.build(source, "reference.dict")
        data = self.read("reference.dict")
        os.unlink(path)
        return data

    def test_file_size_limit_fails_cleanly(self):
        # A source of 5,000 bytes and a dictionary of far more; the limit
        # lets the source through and stops the dictionary.
        source = self.write("s.txt", b"".join(
            b"a%03d/b%03d/c%03d\n" % (i, i, i) for i in range(400)))
        old = self.build(ENGLISH, "old.dict")
        before = self.read("old.dict")
        limit = 8192

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for options, dict_name, left in (
                ([], "new.dict", None), ([], "old.dict", before),
                (["--in-place"], "new.dict", b"")):
            with self.subTest(options=options, dict=dict_name):
                dict_path = self.path(dict_name)
                result = run("build", *options, source, dict_path,
                             preexec_fn=limited)
                self.assertRun(result, 3, stdout=b"",
                               stderr_has=b"DICT_ERR_WRITE: ")
                # One line, with the reason the library gave.
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(b": File too large (", result.stderr)
                if left is None:
                    self.assertFalse(os.path.exists(dict_path))
                    self.assertIn(b"(no file was left at " + dict_path.encode() + b")",
                                  result.stderr)
                else:
                    self.assertEqual(self.read(dict_name), left)
                    self.assertIn(b"truncated to zero length" if left == b""
                                  else b"was left as it was", result.stderr)
                expected = ["old.dict", "s.txt"] + (
                    ["new.dict"] if options else [])
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(expected))
                if os.path.exists(self.path("new.dict")):
                    os.unlink(self.path("new.dict"))
        self.assertEqual(self.read("old.dict"), before)
        # What was kept is the dictionary built at first, and answers so.
        self.assertRun(run("lookup", old, "small"), 0,
                       stdout=b"small/little/tiny/minor\n")


    def test_killed_build_leaves_nothing_behind(self):
        source = self.write("s.txt", b"".join(
            b"w%d/x%d/y%d\n" % (i, i, i) for i in range(60000)))
        dict_path = self.path("d.dict")
        rng = random.Random(7)
        for round_ in range(20):
            with self.subTest(round=round_):
                proc = subprocess.Popen([TOOL, "build", source, dict_path],
                                        stdout=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, 0.15))
                proc.kill()
                proc.wait()
                left = sorted(os.listdir(self.dir))
                # A kill between the two system calls that name the
                # finished file and rename it over DICT leaves it under its
                # hidden name: whole, never part of one.
                for name in [n for n in left if n.startswith(".synodict-")]:
                    self.assertRegex(name, r"^\.synodict-[0-9a-f]{16}$")
                    self.assertRun(run("check", self.path(name)), 0)
                    os.unlink(self.path(name))
                    left.remove(name)
                self.assertIn(left, (["s.txt"], ["d.dict", "s.txt"]))
                if left != ["s.txt"]:
                    self.assertRun(run("check", dict_path), 0)

    def without_unnamed_files(self):
        """The environment of a tool that meets a file system without
        O_TMPFILE, by way of the test shim preloaded."""
        shim = os.environ.get("SYNODICT_NO_TMPFILE_SHIM")
        if not shim:
            self.skipTest("no O_TMPFILE shim (a sanitized build)")
        return dict(os.environ, LD_PRELOAD=shim)

    def temporaries(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith(".synodict-"))

    def locked(self, name):
        """Whether a build holds the temporary `name` locked (it is stopped
        past the instant between creating the file and locking it)."""
        try:
            fd = os.open(self.path(name), os.O_RDWR)
        except FileNotFoundError:
            return False
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return False
        except OSError:
            return True
        finally:
            os.close(fd)

    def caught_writing(self, dict_path, source, env):
        """A build of `source` into `dict_path` with the shim, caught while
        its named temporary stands and still running: the process and the
        temporary's name. A build that ends before it is seen (the machine
        may be busy) is run again."""
        for _ in range(50):
            proc = subprocess.Popen([TOOL, "build", source, dict_path],
                                    stdout=subprocess.DEVNULL, env=env)
            while not self.temporaries() and proc.poll() is None:
                pass
            proc.send_signal(signal.SIGSTOP)
            held = self.temporaries()
            if proc.poll() is None and held and self.locked(held[0]):
                return proc, held
            proc.send_signal(signal.SIGCONT)
            proc.wait()
            self.assertEqual(proc.returncode, 0)
        self.fail("no build was seen with its temporary")

    def test_killed_build_without_unnamed_files_is_cleaned_up_by_the_next(self):
        # There a build writes through a named temporary from the start, and
        # SIGKILL leaves it; the next build in the directory removes it,
        # since no live build holds it locked.
        env = self.without_unnamed_files()
        source = self.write("s.txt", b"".join(
            b"w%d/x%d/y%d\n" % (i, i, i) for i in range(60000)))
        dict_path = self.path("d.dict")
        reference = self.read_built(source)
        for round_ in range(4):
            with self.subTest(round=round_):
                proc, held = self.caught_writing(dict_path, source, env)
                proc.kill()
                proc.wait()
                self.assertEqual(len(held), 1, held)
                self.assertEqual(self.temporaries(), held)
                self.assertRun(run("build", source, dict_path, env=env), 0)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(self.read("d.dict"), reference)

    def test_live_build_keeps_its_temporary_through_another_build(self):
        # A build stopped while it writes its named temporary holds it
        # locked: another build in the directory leaves it, and the stopped
        # one, continued, renames it over its DICT.
        env = self.without_unnamed_files()
        source = self.write("s.txt", b"".join(
            b"w%d/x%d/y%d\n" % (i, i, i) for i in range(60000)))
        reference = self.read_built(source)
        proc, held = self.caught_writing(self.path("a.dict"), source, env)
        try:
            self.assertEqual(len(held), 1, held)
            self.assertRun(run("build", ENGLISH, self.path("b.dict"), env=env), 0)
            self.assertEqual(self.temporaries(), held)
        finally:
            proc.send_signal(signal.SIGCONT)
            proc.wait()
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.read("a.dict"), reference)
        self.assertEqual(self.temporaries(), [])


class BadSourceTest(ToolCase):
    """Faults come compiler-style: every one, with its line and column,
    the line itself and a caret under the column."""

    def test_every_fault_with_line_column_and_caret(self):
        source = self.write("words.txt", b"big/large\nsmall//little\nquick/f st\n"
                            b"ok/fine\nend/\xff\n")
        result = run("build", "--encoding", "none", source, self.path("d.dict"))
        self.assertRun(result, 3, stdout=b"")
        name = source.encode()
        self.assertEqual(result.stderr.splitlines(), [
            name + b":2:7: empty word", b" small//little", b"       ^",
            name + b":3:8: invalid byte 0x20 (space)", b" quick/f st", b"        ^",
            name + b":5:5: invalid byte 0xFF", b" end/\\xFF", b"     ^",
            name + b": 3 faults",
        ])
        self.assertFalse(os.path.exists(self.path("d.dict")))

    def test_caret_under_a_wide_character(self):
        source = self.write("zh.txt", "快乐/高兴 开心\n".encode())
        result = run("build", "--strict-words", source, self.path("d.dict"))
        self.assertRun(result, 3)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[0], source.encode() + b":1:6: invalid byte 0x20 (space)")
        # Four characters of two columns and a slash of one before the space.
        self.assertEqual(lines[2], b" " + b" " * 9 + b"^")

    def test_max_errors_and_the_count(self):
        source = self.write("s.txt", b"a\tb\n" * 30)
        result = run("build", source, self.path("d.dict"))
        self.assertEqual(result.stderr.count(b": invalid byte 0x09 (tab)"), 20)
        self.assertIn(b"s.txt: 30 faults (the first 20 shown)", result.stderr)
        result = run("build", "--max-errors", "2", source, self.path("d.dict"))
        self.assertEqual(result.stderr.count(b": invalid byte"), 2)
        result = run("build", "--max-errors=0", source, self.path("d.dict"))
        self.assertRun(result, 3)
        self.assertTrue(result.stderr.endswith(
            b"s.txt: 30 faults (none shown): 30 invalid byte 0x09 (tab)\n"))
        # Kinds counted, most first; a quote is named, not quoted.
        mixed = self.write("m.txt", b"a b\n" * 3 + b"it's/x\n")
        result = run("build", "--strict-words", "--max-errors=1", mixed, self.path("d.dict"))
        self.assertTrue(result.stderr.endswith(
            b"m.txt: 4 faults (the first 1 shown): 3 invalid byte 0x20 (space), "
            b"1 invalid byte 0x27 (apostrophe)\n"), result.stderr)

    def test_skip_bad_lines_warns_and_builds_the_rest(self):
        source = self.write("s.txt", b"big/large\nsmall//little\nfast/quick\n\n"
                            b"bad byte/x\n")
        dict_path = self.path("d.dict")
        result = run("build", "--skip-bad-lines", "--strict-words", source, dict_path)
        self.assertRun(result, 0)
        name = source.encode()
        self.assertIn(name + b":2:7: warning: empty word", result.stderr)
        self.assertIn(name + b":5:4: warning: invalid byte 0x20 (space)", result.stderr)
        self.assertIn(name + b": 2 bad lines skipped", result.stderr)
        self.assertIn(b"5 lines (2 skipped)", result.stdout)
        self.assertRun(run("lookup", dict_path, "large", "small", "quick"), 0,
                       stdout=b"big/large\nsmall\nfast/quick\n")

    def test_a_source_that_is_not_utf8_gets_a_hint(self):
        # What the text looks like, at its first byte beyond UTF-8.
        cases = [("latin-1", b"ok/fine\ncaf\xe9/bistro\n",
                  b":2:4: looks like ISO-8859-1: convert it with --from ISO-8859-1\n"),
                 ("gbk", "好/善\n快乐/高兴\n".encode("gbk"),
                  b":1:1: looks like GBK: build it with --encoding GBK or --from GBK\n"),
                 ("utf-16le", "big/large\n".encode("utf-16-le"),
                  b":1:2: looks like UTF-16LE without a BOM: convert it with --from UTF-16LE\n")]
        for name, data, fault in cases:
            with self.subTest(name):
                source = self.write("s.txt", data)
                result = run("build", source, self.path("d.dict"))
                self.assertRun(result, 3, stdout=b"",
                               stderr_has=source.encode() + fault[:60])
                self.assertFalse(os.path.exists(self.path("d.dict")))

    def test_unconvertible_character_is_a_fault(self):
        source = self.write("zh.txt", "好/善\n快乐/😀/高兴\n平静/安静\n".encode())
        dict_path = self.path("d.dict")
        result = run("build", "--from", "UTF-8", "--encoding", "GBK", source, dict_path)
        self.assertRun(result, 3, stdout=b"")
        self.assertEqual(result.stderr.splitlines()[:3], [
            source.encode() + b":2:4: a character that cannot be converted from "
            b"UTF-8 to GBK", " 快乐/😀/高兴".encode(), b"      ^"])
        self.assertIn(source.encode() + b": 1 fault\n", result.stderr)
        result = run("build", "--skip-bad-lines", "--from", "UTF-8", "--encoding",
                     "GBK", source, dict_path)
        self.assertRun(result, 0, stderr_has=b":2:4: warning: a character")
        self.assertRun(run("lookup", dict_path, "安静", "快乐"), 0,
                       stdout="平静/安静\n快乐\n".encode())

    def test_bytes_the_source_encoding_does_not_define(self):
        # Not a character at all: no target would take it.
        for source, encoding, column in ((b"a/b\nc/\xff/d\n", "UTF-8", 3),
                                         (b"a/b\n\x81/c\n", "GBK", 1)):
            with self.subTest(encoding=encoding):
                path = self.write("s.txt", source)
                result = run("build", "--from", encoding, path, self.path("d.dict"))
                self.assertRun(result, 3, stdout=b"", stderr_has=(
                    b"s.txt:2:%d: invalid %s sequence" % (column, encoding.encode())))

    def test_bytes_the_named_encoding_does_not_have(self):
        # The bytes are checked against --encoding: an answer holding a
        # pair that is no character of it would convert for no reader.
        cases = [("GBK", b"\xb8\xdf/\x81\x40\n", "GBK", None),
                 ("a pair GBK lacks", b"ab/\x81\x7f\n", "GBK",
                  b":1:4: character 0x817F is not in GBK\n ab/\\x81\\x7F\n    ^\n"),
                 ("Big5", b"\xa4\x6a/\xa4\x40\n", "BIG5", None),
                 ("Big5 named GBK", b"x/y\n\xa4\x6a/\xa4\x40\n", "GBK",
                  b":2:1: character 0xA46A is not in GBK\n")]
        for name, source, encoding, fault in cases:
            with self.subTest(name):
                path = self.write("s.txt", source)
                dict_path = self.path(name.replace(" ", "-") + ".dict")
                result = run("build", "--encoding", encoding, path, dict_path)
                if fault is None:
                    self.assertRun(result, 0, stderr_has=b"")
                    self.assertRun(run("check", dict_path), 0,
                                   stderr_has=b"")
                    continue
                self.assertRun(result, 3, stdout=b"")
                self.assertTrue(result.stderr.startswith(path.encode() + fault),
                                result.stderr)
                self.assertIn(path.encode() + b": 1 fault\n", result.stderr)
                self.assertFalse(os.path.exists(dict_path))

    def test_limit_faults_name_their_line(self):
        cases = [
            ("line too long", b"ab\n" + b"cd/" * 10922 + b"efg\n", b":2:"),
            # Lines short enough, words of one prefix too many.
            ("too many words", (b"/".join([b"ab"] * 10000) + b"\n") * 7, b":7:"),
        ]
        for name, source, where in cases:
            with self.subTest(name):
                path = self.write("s.txt", source)
                result = run("build", path, self.path("d.dict"))
                self.assertRun(result, 3, stdout=b"",
                               stderr_has=path.encode() + where)
                self.assertIn(b"s.txt: 1 fault\n", result.stderr)


class LookupTest(ToolCase):
    def setUp(self):
        super().setUp()
        self.english = self.build(ENGLISH, "en.dict")

    def test_words_from_arguments_and_stdin(self):
        expected = (b"big/large/huge/vast/enormous/wide/broad\n"
                    b"nothing\n"
                    b"close/near/nearby\n")
        self.assertRun(run("lookup", self.english, "large", "nothing", "near"),
                       0, stdout=expected)
        self.assertRun(run("lookup", self.english,
                           stdin=b"large\n nothing \r\n\tnear"), 0, stdout=expected)

    def test_options_shape_the_answer(self):
        source = self.write("r.txt", b"big/large\nlarge/big/huge\nhuge/vast\n")
        repeats = self.build(source, "r.dict")
        # "w" in 201 lines: past the 100 an answer takes by default.
        many = self.build(self.write("m.txt", b"".join(
            b"w/v%d\n" % i for i in range(201))), "m.dict")
        cases = [
            ((), self.english, ["fast", "zzz"],
             b"quick/fast/rapid/swift/firm/fixed\nzzz\n"),
            (("--count",), self.english, ["fast", "zzz"],
             b"6\tquick/fast/rapid/swift/firm/fixed\n1\tzzz\n"),
            ((), repeats, ["big"], b"big/large/large/huge\n"),
            # The word, its own lines, then the others, each entry once.
            (("--unique",), repeats, ["big", "huge"],
             b"big/large/huge\nhuge/vast/large/big\n"),
            (("--unique", "--count"), repeats, ["big"], b"3\tbig/large/huge\n"),
            (("--groups", "--count"), repeats, ["big", "zzz"],
             b"5\tbig/large\tlarge/big/huge\n1\tzzz\n"),
            (("--groups", "--unique"), repeats, ["huge"],
             b"huge/vast\tlarge/big/huge\n"),
            (("--all", "--count"), many, ["w"], b"202\t" + b"/".join(
                [b"w"] + [b"v%d" % i for i in range(201)]) + b"\n"),
        ]
        for options, dict_path, words, expected in cases:
            for via in ("arguments", "stdin", "no-check"):
                if via == "no-check" and {"--all", "--unique", "--groups"} & set(options):
                    # Answer modes need the dictionary read whole.
                    with self.subTest(options=options, via=via):
                        self.assertRun(run("lookup", "--no-check", *options, dict_path,
                                           *words), 2)
                    continue
                with self.subTest(options=options, via=via):
                    if via == "arguments":
                        result = run("lookup", *options, dict_path, *words)
                    elif via == "stdin":
                        result = run("lookup", *options, dict_path,
                                     stdin="\n".join(words).encode() + b"\n")
                    else:
                        result = run("lookup", "--no-check", *options, dict_path,
                                     *words)
                    self.assertRun(result, 0, stdout=expected)

    def test_strict_exit_status(self):
        self.assertRun(run("lookup", "--strict", self.english, "fast"), 0)
        self.assertRun(run("lookup", "--strict", self.english, "fast", "zzz"),
                       1, stdout=b"quick/fast/rapid/swift/firm/fixed\nzzz\n")

    def test_an_answer_of_every_line_past_the_batch_room(self):
        # Five lines of 16,000 one-byte words: "w" answers 160,001 bytes
        # from every line, more than a batch block holds.
        letters = b"abcdefghijklmnopqrstuvxyz0123456789"
        line = b"w/" + b"/".join(letters[i % len(letters):][:1] for i in range(16000))
        dict_path = self.build(self.write("long.txt", (line + b"\n") * 5), "long.dict")
        answer = b"w/" + b"/".join([line[2:]] * 5)
        for via in ("arguments", "stdin"):
            with self.subTest(via=via):
                result = (run("lookup", "--all", "--count", dict_path, "w", "zz")
                          if via == "arguments" else
                          run("lookup", "--all", "--count", dict_path, stdin=b"w\nzz\n"))
                self.assertRun(result, 0, stdout=b"80001\t" + answer + b"\n1\tzz\n")

    def test_batch_answers_equal_the_per_call_ones(self):
        mixed = (b"large", b"", b"fast", b"nothing", b"x" * 40000, b"near", b"a/b",
                 b"clever") * 500
        found = (b"large", b"fast", b"near") * 1000
        cases = [
            # options, words
            (("--count",), mixed),
            ((), mixed),
            # Words that answer themselves holding a TAB or an escape
            # sequence are shown escaped, in any block of answers.
            ((), found + (b"a\tb", b"\x1b]0;x\x07") + found),
            (("--count",), found + (b"a\tb",)),
            # The one word without synonyms in the last block.
            (("--strict",), found),
            (("--strict",), found * 20 + (b"zzz",)),
            (("--strict", "--count"), found * 20 + (b"zzz",)),
        ]
        for options, words in cases:
            with self.subTest(options=options, words=len(words)):
                data = b"".join(w + b"\n" for w in words)
                batch = run("lookup", *options, self.english, stdin=data)
                per_call = run("lookup", "--no-check", *options, self.english, stdin=data)
                self.assertEqual(batch.returncode, per_call.returncode, batch.stderr)
                self.assertIn(batch.returncode, (0, 1), batch.stderr)
                self.assertEqual(batch.stdout, per_call.stdout)
                self.assertEqual(batch.stdout.count(b"\n"), len(words))

    def test_few_words_by_call_answer_as_the_handle_does(self):
        # Without a stored answer index, at most 16 words of the command
        # line are looked up call by call, 17 through a handle: each case,
        # padded to 17 with a word that has synonyms, answers the same.
        plain = self.build(ENGLISH, "plain.dict", "--no-index")
        folded = self.build(self.write("f.txt", "Stra\u00dfe/Road\nParis/Lutetia\nalone\n"
                                       "Big/Large\n".encode()), "folded.dict", "--no-index",
                            "--fold")
        gbk = self.build(CHINESE_GBK, "gbk.dict", "--no-index", "--encoding", "GBK")
        raw = self.build(CHINESE_GBK, "raw.dict", "--no-index", "--encoding", "none")
        english = ["large", "zzz", "", "a/b", "x" * 40000, "wide\tlarge", "\x1b[31m", "near"]
        cases = [
            # options, dictionary, words, the padding word
            ((), plain, english, "fast"),
            (("--count",), plain, english, "fast"),
            (("--strict",), plain, ["large", "zzz"], "fast"),
            (("--strict", "--count"), plain, ["large", "near"], "fast"),
            (("--count", "--copy"), plain, ["large", "zzz"], "fast"),
            # Folded queries; those that answer themselves alone come
            # back as typed, as do words that do not fold (not UTF-8,
            # folding past 100 bytes).
            (("--count",), folded, ["STRASSE", "stra\u00dfe", "PARIS", "alone", "ALONE",
                                    "Nowhere", "LARGE", "", "a/b", b"\xff", "\u00df" * 60,
                                    "B\u0130G"], "big"),
            ((), folded, ["Stra\u00dfe", "ALONE"], "big"),
            (("--strict",), folded, ["ALONE", "BIG"], "big"),
            # Conversion from the terminal's encoding and back, and a word
            # that does not convert (word 3).
            (("--count",), gbk, ["\u9ad8\u5174", "\u6ca1\u6709"], "\u9ad8\u5174"),
            ((), gbk, ["\u9ad8\u5174", "\u6ca1\u6709", "\U0001f600", "x"], "\u9ad8\u5174"),
            # A dictionary that records no encoding: bytes, unless --encoding.
            (("--count",), raw, ["\u9ad8\u5174", "large"], "x"),
            (("--count", "--encoding", "GBK"), raw, ["\u9ad8\u5174", "\u6ca1\u6709"],
             "\u9ad8\u5174"),
        ]
        for options, dict_path, words, pad in cases:
            with self.subTest(options=options, dict=os.path.basename(dict_path), words=words[:3]):
                by_call = run("lookup", *options, dict_path, *words)
                padding = [pad] * (17 - len(words))
                by_handle = run("lookup", *options, dict_path, *words, *padding)
                self.assertEqual(by_call.returncode, by_handle.returncode, by_handle.stderr)
                self.assertEqual(by_call.stderr, by_handle.stderr)
                if by_handle.returncode in (0, 1):
                    pad_line = run("lookup", *options, dict_path, pad).stdout
                    self.assertTrue(by_handle.stdout.endswith(pad_line * len(padding)))
                    self.assertEqual(by_call.stdout,
                                     by_handle.stdout[:len(by_handle.stdout)
                                                      - len(pad_line) * len(padding)])
                else:
                    self.assertEqual(by_call.stdout, by_handle.stdout)

    def test_few_words_read_the_trailer_alone_without_an_index(self):
        # A hash that does not match stops a handle's open; looked up call
        # by call, a dictionary without an index is read no further than
        # its trailer and the parts each word's answer takes.
        self.build(ENGLISH, "plain.dict", "--no-index")
        data = bytearray(self.read("plain.dict"))
        data[len(data) - TRAILER_BYTES + 16] ^= 0xFF  # the hash
        damaged = self.write("damaged.dict", bytes(data))
        self.assertRun(run("lookup", damaged, "large", "zzz"), 0,
                       stdout=b"big/large/huge/vast/enormous/wide/broad\nzzz\n")
        for args in (["large"] * 17, ["--unique", "large"], ["--all", "large"],
                     ["--groups", "large"]):
            with self.subTest(args=args[:2]):
                result = run("lookup", damaged, *args)
                self.assertRun(result, 4, stdout=b"", stderr_has=b"damaged")
        self.assertRun(run("lookup", damaged, stdin=b"large\n"), 4, stdout=b"")
        self.assertRun(run("check", damaged), 4)

    def test_a_coprocess_gets_each_answer_at_once(self):
        with subprocess.Popen([TOOL, "lookup", self.english], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE) as proc:
            for word, answer in ((b"near", b"close/near/nearby\n"),
                                 (b"zzz", b"zzz\n")):
                proc.stdin.write(word + b"\n")
                proc.stdin.flush()
                ready, _, _ = select.select([proc.stdout], [], [], 10)
                self.assertTrue(ready, "no answer while the input stays open")
                self.assertEqual(os.read(proc.stdout.fileno(), 4096), answer)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=10), 0)

    def test_gbk_dictionary_from_a_utf8_terminal(self):
        unnamed = self.build(CHINESE_GBK, "zh.dict", "--encoding", "none")
        named = self.build(CHINESE_GBK, "named.dict", "--encoding", "GBK")
        answer = "快乐/高兴/愉快/开心/兴奋/喜悦\n".encode()
        self.assertRun(run("lookup", "--encoding", "GBK", "--count", unnamed, "高兴"),
                       0, stdout=b"6\t" + answer)
        self.assertRun(run("lookup", named, stdin="高兴\r\n".encode()), 0,
                       stdout=answer)
        # A dictionary that records no encoding takes words as bytes.
        self.assertRun(run("lookup", unnamed, "高兴"), 0, stdout="高兴\n".encode())

    def test_unconvertible_word_is_an_error_with_its_line(self):
        chinese = self.build(CHINESE_GBK, "zh.dict", "--encoding", "GBK")
        result = run("lookup", chinese, stdin="高兴\n😀\n快乐\n".encode())
        self.assertRun(result, 2, stderr_has=b"line 2: ")
        self.assertIn(b"cannot be converted from UTF-8 to GBK", result.stderr)
        self.assertEqual(result.stdout.count(b"\n"), 1)
        self.assertRun(run("lookup", chinese, "快乐", b"\xff"), 2,
                       stderr_has=b"word 2: ")

    def test_damaged_or_foreign_file_stops_before_any_answer(self):
        data = bytearray(self.read("en.dict"))
        data[len(data) - TRAILER_BYTES + 16] ^= 0xFF  # the hash
        cases = {"hash": bytes(data), "text": b"big/large\n" * 20,
                 "truncated": self.read("en.dict")[:700]}
        for name, content in cases.items():
            with self.subTest(name):
                path = self.write("bad.dict", content)
                result = run("lookup", path, stdin=b"large\n" * 1000)
                self.assertRun(result, 4, stdout=b"")
                # One line, which names the fault the open found.
                self.assertTrue(result.stderr.startswith(
                    b"synodict: " + path.encode() + b": not a dictionary, or a damaged one "
                    b"(damaged at offset "), result.stderr)
                self.assertTrue(result.stderr.endswith(
                    b"); 'synodict check' names the fault\n"), result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                # --no-check answers on any file.
                self.assertRun(run("lookup", "--no-check", path, "zzz"), 0,
                               stdout=b"zzz\n")

    def test_control_bytes_of_a_crafted_line_are_escaped(self):
        # No build writes them; a file laid out by hand, without a trailer,
        # opens: one prefix "ab", one posting of "ab" at the line record at
        # 17, "ab/" and an escape sequence that sets a terminal's title.
        line = b"ab/\x1b]0;x\x07\x7f"
        crafted = self.write(
            "crafted.dict",
            b"\x01\x00ab\x08\x00\x00\x00\x01\x00\x02\x11\x00\x00\x00ab"
            + bytes([len(line), 0]) + line)
        shown = b"ab/\\x1B]0;x\\x07\\x7F"
        for options in ((), ("--no-check",), ("--unique",)):
            with self.subTest(options=options):
                self.assertRun(run("lookup", *options, crafted, "ab"), 0,
                               stdout=shown + b"\n")
                self.assertRun(run("lookup", "--count", *options, crafted,
                                   stdin=b"ab\nzz\n"), 0,
                               stdout=b"2\t" + shown + b"\n1\tzz\n")

    def test_missing_or_unreadable_dictionary(self):
        missing = self.path("missing.dict").encode()
        directory = self.dir.encode()
        for options, name, stderr in (
                ((), missing, b"synodict: " + missing + b": no such dictionary file\n"),
                (("--no-check",), missing,
                 b"synodict: " + missing + b": no such dictionary file\n"),
                # The handle's open: the tool's line, with the reason the
                # companion gave it.
                ((), directory, b"synodict: " + directory +
                 b": cannot open the dictionary: DICT_ERR_FILE: a file cannot be opened or "
                 b"read, or the dictionary file cannot be locked: Is a directory\n"),
                # lookupSynoDictAPI writes its own line, which stands alone.
                (("--no-check",), directory,
                 b"Open " + directory + b" for read error: Is a directory\n")):
            with self.subTest(options=options, name=name):
                result = run("lookup", *options, name, "a")
                self.assertRun(result, 3, stdout=b"")
                self.assertEqual(result.stderr, stderr)

    def test_unknown_encoding_is_a_usage_error(self):
        self.assertRun(run("lookup", "--encoding", "NO-SUCH-CODE", self.english,
                           "x"), 2, stdout=b"", stderr_has=b"NO-SUCH-CODE")

    def test_control_bytes_in_an_encoding_name_are_escaped(self):
        # No build records such a name; a crafted trailer does (its name is
        # outside the hash).
        data = bytearray(self.read("en.dict"))
        name = b"\x1b[31mX\x07"
        start = len(data) - TRAILER_BYTES
        data[start:start + 16] = name.ljust(16, b"\0")
        crafted = self.write("crafted.dict", bytes(data))
        # The build's usage error shows the name as the tool spells it, in
        # capitals.
        shown = b"\\x1B[31"
        for args, code in ((("lookup", crafted, "big"), 2),
                           (("check", crafted), 4),
                           (("dump", crafted), 4),
                           (("lookup", "--encoding", name, self.english, "big"), 2),
                           (("build", "--encoding", name, ENGLISH, self.path("d.dict")), 2)):
            with self.subTest(args[0]):
                result = run(*args)
                self.assertRun(result, code)
                self.assertNotIn(b"\x1b", result.stdout + result.stderr)
                if args[0] in ("check", "dump"):
                    self.assertIn(b"encoding name no build records",
                                  result.stderr)
                if args[0] != "check":
                    self.assertIn(shown, result.stdout + result.stderr)


def fixture_bytes(case, source=FIXTURE_SOURCE):
    """The fixture file built by the tool, for damage tests."""
    path = case.build(case.write("fixture.txt", source), "fixture.dict", "--strict-words",
                      "--no-index")
    with open(path, "rb") as f:
        data = f.read()
    case.assertEqual(len(data), 76 + TRAILER_BYTES)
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
        ("posting word past end", truncate(29), 22,
         b"posting word runs past the end"),
        ("posting prefix", set_bytes(27, ord("x")), 22,
         b"posting word does not have its section's prefix"),
        ("line header past end", lambda d: d[:76] + b"\x05", 76,
         b"line record header runs past the end"),
        ("line offset off a record", set_bytes(23, 59), 23,
         b"line offset 59 is not the start of a line record"),
        # Without its trailer, whose hash would be named first.
        ("line lacks the word", lambda d: set_bytes(23, 67)(d[:76]), 23,
         b"line record at 67 does not hold the posting's word"),
        # The fault and offset the reader's open names too.
        ("hash", set_bytes(76 + 16, 0), 76,
         b"the content does not match the trailer's hash"),
        ("zero-filled", lambda d: bytearray(1000), None, b""),
    ]

    def test_good_file(self):
        path = self.build(self.write("f.txt", FIXTURE_SOURCE), "d.dict", "--encoding", "none",
                          "--no-index")
        self.assertRun(run("check", path), 0, stdout=path.encode() +
                       b": ok, 112 bytes, 3 prefixes, 4 postings, 2 lines, "
                       b"double-byte rules, extended limits, no encoding recorded\n")
        self.assertRun(run("check", self.build(CHINESE)), 0)

    def test_each_fault_is_named_with_its_offset(self):
        good = fixture_bytes(self)
        for name, damage, offset, words in self.DAMAGE:
            with self.subTest(name):
                path = self.write("bad.dict", damage(bytearray(good)))
                result = run("check", path)
                self.assertRun(result, 4, stdout=b"")
                if offset is not None:
                    self.assertIn(b"damaged at offset 0x%X (%d): " % (offset, offset)
                                  + words, result.stderr)

    def test_unreadable_file(self):
        os.mkfifo(self.path("fifo.dict"))
        # A FIFO or a device is refused before a byte is read: /dev/zero
        # would never end, a FIFO without a writer never open.
        for command in ("check", "dump"):
            for name, words in (
                    (self.path("missing.dict"), b"No such file or directory"),
                    (self.dir, b"Is a directory"),
                    (self.path("fifo.dict"), b"not a regular file"),
                    ("/dev/zero", b"not a regular file")):
                with self.subTest(command=command, dict=name):
                    self.assertRun(run(command, name), 3, stdout=b"",
                                   stderr_has=name.encode() + b": " + words)


FIXTURE_LISTING = b"""\
%s: 112 bytes, 3 prefixes, 4 postings, 2 lines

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

trailer at 0x4C, 36 bytes, version 1
  double-byte rules, extended limits, no encoding recorded
  hash """


class WordsTest(ToolCase):
    """Phrase rules by default for ASCII and UTF-8 sources, folding, bad
    words left out alone."""

    def test_phrases_by_default(self):
        source = self.write("p.txt", b" ice  cream /gelato\nwell-known/famous\n")
        dict_path = self.path("d.dict")
        result = run("build", source, dict_path)
        self.assertRun(result, 0)
        self.assertIn(b": UTF-8 phrase-rule dictionary, 2 lines, ", result.stdout)
        self.assertRun(run("lookup", dict_path, "ice cream", "famous"), 0,
                       stdout=b"ice cream/gelato\nwell-known/famous\n")
        self.assertRun(run("build", "--strict-words", source, dict_path), 3,
                       stderr_has=b":1:1: invalid byte 0x20 (space)")

    def test_fold(self):
        source = self.write("f.txt", "Big/Large/Huge\nStra\u00dfe/Road\n".encode())
        dict_path = self.path("d.dict")
        result = run("build", "--fold", source, dict_path)
        self.assertRun(result, 0)
        self.assertIn(b": UTF-8 phrase-rule dictionary, folded, 2 lines, ", result.stdout)
        self.assertRun(run("lookup", dict_path, "LARGE", "STRASSE", "Nowhere"), 0,
                       stdout=b"big/large/huge\nstrasse/road\nNowhere\n")
        self.assertIn(b"folded (Unicode ", run("check", dict_path).stdout)
        dump = run("dump", dict_path)
        self.assertRun(dump, 0)
        self.assertIn(b"64 bytes, version 2\n  UTF-8 phrase rules, extended limits, folded (Unicode ",
                      dump.stdout)

    def test_skip_bad_words(self):
        source = self.write("s.txt", b"big/la\trge/huge\n\x01\nfast/quick\n")
        dict_path = self.path("d.dict")
        result = run("build", "--skip-bad-words", source, dict_path)
        self.assertRun(result, 0)
        self.assertIn(source.encode() + b":1:7: warning: invalid byte 0x09 (tab)",
                      result.stderr)
        self.assertIn(source.encode() + b":2:1: warning: invalid byte 0x01 (control)",
                      result.stderr)
        self.assertIn(b"3 lines (2 bad words skipped)", result.stdout)
        self.assertRun(run("lookup", dict_path, "huge", "quick"), 0,
                       stdout=b"big/huge\nfast/quick\n")

    def test_options_that_do_not_go_together(self):
        source = self.write("w.txt", b"big/large\n")
        for options in (["--fold", "--no-fold"], ["--fold", "--strict-words"],
                        ["--skip-bad-words", "--strict-words"],
                        ["--skip-bad-words", "--skip-bad-lines"],
                        ["--fold", "--encoding", "UTF-8"]):
            with self.subTest(options=options):
                self.assertRun(run("build", *options, source, self.path("d.dict")), 2)


class DumpTest(ToolCase):
    def test_listing_of_the_fixture(self):
        path = self.build(self.write("f.txt", FIXTURE_SOURCE), "d.dict", "--encoding", "none",
                          "--no-index")
        result = run("dump", path)
        self.assertRun(result, 0)
        self.assertTrue(result.stdout.startswith(FIXTURE_LISTING % path.encode()),
                        result.stdout)
        self.assertTrue(result.stdout.endswith(b" of the 76 bytes before\n"))

    def test_lines_rebuild_byte_identical(self):
        sources = {"english": (ENGLISH, []),
                   "chinese": (CHINESE_GBK, ["--encoding", "GBK"]),
                   "utf-8": (CHINESE, []),
                   "final slash": (self.write("slash.txt", b"ab/cd\nef/"), []),
                   "phrases": (self.write("phrases.txt", b" ice  cream /gelato\r\nab\n"), []),
                   "folded": (self.write("folded.txt", "Stra\u00dfe/Road\n".encode()),
                              ["--fold"]),
                   "cut run": (self.write("run.txt", b"y" * 250 + b"/ab\n"),
                               ["--strict-words"])}
        for name, (source, options) in sources.items():
            with self.subTest(name):
                first = self.build(source, "first.dict", *options)
                lines = run("dump", "--lines", first)
                self.assertRun(lines, 0)
                self.build(self.write("lines.txt", lines.stdout), "again.dict",
                           *options)
                self.assertEqual(self.read("first.dict"), self.read("again.dict"))

    def test_lines_of_a_crafted_file_send_no_control_byte(self):
        # One line record, "ab/" and a sequence that sets a terminal's
        # title: the structure reads whole, the rebuild refuses it.
        line = b"ab/\x1b]0;x\x07\x7f"
        crafted = self.write(
            "crafted.dict",
            b"\x01\x00ab\x08\x00\x00\x00\x01\x00\x02\x11\x00\x00\x00ab"
            + bytes([len(line), 0]) + line)
        for options in ((), ("--encoding", "UTF-8")):
            with self.subTest(options=options):
                result = run("dump", "--lines", *options, crafted)
                self.assertRun(result, 4, stderr_has=b"invalid byte 0x1B")
                self.assertEqual(result.stdout.rstrip(b"\n"),
                                 b"ab/\\x1B]0;x\\x07\\x7F")

    def test_encoding_shows_the_chinese_text(self):
        path = self.build(CHINESE_GBK, "d.dict", "--encoding", "none")
        listing = run("dump", "--encoding", "GBK", path)
        self.assertRun(listing, 0)
        self.assertIn("line 1      快乐/高兴/愉快/开心\n".encode(), listing.stdout)
        lines = run("dump", "--lines", "--encoding", "GBK", path)
        with open(CHINESE_GBK, "rb") as f:
            expected = f.read().decode("gbk").replace("\r\n", "\n")
        self.assertEqual(lines.stdout.decode(), expected)

    def test_damaged_file_is_listed_then_fails(self):
        data = fixture_bytes(self)
        path = self.write("bad.dict", data[:75])
        result = run("dump", path)
        self.assertRun(result, 4, stderr_has=b"damaged at offset 0x43")
        self.assertTrue(result.stdout.startswith(
            path.encode() + b": 75 bytes, 3 prefixes, 4 postings, 1 lines "
            b"(damaged: listed as far as it reads)\n"), result.stdout)
        self.assertIn(b"section 78 79 at 0x30", result.stdout)


class IndexTest(ToolCase):
    """The stored answer index: written by default, left out with
    --no-index, shown by check and dump, given or taken by reindex."""

    def test_build_check_dump_and_reindex(self):
        indexed, plain = self.path("i.dict"), self.path("p.dict")
        built = run("build", ENGLISH, indexed)
        self.assertRun(built, 0)
        summary = re.fullmatch(
            rb".*: UTF-8 phrase-rule dictionary, 14 lines, 29 prefixes, 49 postings, "
            rb"(\d+) bytes written \((\d+) of them the stored answer index\)\n", built.stdout)
        self.assertIsNotNone(summary, built.stdout)
        total, index = summary.group(1), summary.group(2)
        self.assertRun(run("build", "--no-index", ENGLISH, plain), 0, stdout=plain.encode() +
                       b": UTF-8 phrase-rule dictionary, 14 lines, 29 prefixes, 49 postings, "
                       b"1120 bytes written\n")
        self.assertEqual(str(os.path.getsize(indexed)).encode(), total)
        check = run("check", indexed)
        self.assertRun(check, 0)
        self.assertTrue(check.stdout.endswith(b", stored answer index of " + index +
                                              b" bytes\n"), check.stdout)
        self.assertNotIn(b"stored answer index", run("check", plain).stdout)
        dump = run("dump", indexed)
        self.assertRun(dump, 0)
        self.assertRegex(dump.stdout, rb"\nstored answer index at 0x[0-9A-F]+, " + index +
                         rb" bytes, version [1-9]\d*\n\ntrailer at ")
        self.assertNotIn(b"stored answer index", run("dump", plain).stdout)
        # Every way to the same content answers alike.
        words = ["large", "fast", "zzz", "near"]
        expected = run("lookup", "--count", plain, *words).stdout
        for options, path in (((), indexed), (("--copy",), indexed), (("--copy",), plain)):
            with self.subTest(options=options, path=os.path.basename(path)):
                self.assertRun(run("lookup", "--count", *options, path, *words), 0,
                               stdout=expected)
        # reindex gives and takes the index as a build writes it.
        original = self.read("p.dict")
        self.assertRun(run("reindex", plain), 0, stdout=plain.encode() +
                       b": stored answer index of " + index + b" bytes, 14 lines, "
                       b"29 prefixes, 49 postings, " + total + b" bytes written\n")
        self.assertEqual(self.read("p.dict"), self.read("i.dict"))
        self.assertRun(run("reindex", "--no-index", plain), 0, stdout=plain.encode() +
                       b": no stored answer index, 14 lines, 29 prefixes, 49 postings, "
                       b"1120 bytes written\n")
        self.assertEqual(self.read("p.dict"), original)

    def test_copy_outlives_a_file_cut_short(self):
        # A mapped dictionary truncated under the command ends it with
        # SIGBUS (under a sanitizer's runtime, its report and exit); read
        # into memory with --copy, it answers on.
        for options, mapped in (((), True), (("--copy",), False)):
            with self.subTest(options=options):
                dict_path = self.build(ENGLISH, "d.dict")
                with subprocess.Popen([TOOL, "lookup", *options, dict_path],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE) as proc:
                    proc.stdin.write(b"near\n")
                    proc.stdin.flush()
                    ready, _, _ = select.select([proc.stdout], [], [], 10)
                    self.assertTrue(ready, "no answer while the input stays open")
                    self.assertEqual(os.read(proc.stdout.fileno(), 4096), b"close/near/nearby\n")
                    os.truncate(dict_path, 0)
                    proc.stdin.write(b"fast\nlarge\n")
                    proc.stdin.close()
                    rest = proc.stdout.read()
                    code = proc.wait(timeout=10)
                if mapped:
                    self.assertNotEqual(code, 0)
                    self.assertNotIn(b"fast", rest)
                else:
                    self.assertEqual(code, 0)
                    self.assertEqual(rest, b"quick/fast/rapid/swift/firm/fixed\n"
                                     b"big/large/huge/vast/enormous/wide/broad\n")

    def test_reindex_leaves_what_it_cannot_replace(self):
        text = self.write("text.dict", b"big/large\n" * 20)
        dict_path = self.build(ENGLISH, "d.dict", "--no-index")
        link = self.path("link.dict")
        os.symlink(dict_path, link)
        missing = self.path("missing.dict")
        for args, code, stderr in (
                ([text], 4, b"not a dictionary, or a damaged one ("),
                ([missing], 3, missing.encode() + b": no such dictionary file\n"),
                ([link], 2, b"is not a regular file: refusing to replace it"),
                ([self.dir], 3, b"cannot reindex "),
                ([], 2, b"reindex takes one DICT"),
                ([dict_path, dict_path], 2, b"reindex takes one DICT")):
            with self.subTest(args=args):
                before = {name: self.read(name) for name in ("text.dict", "d.dict")}
                result = run("reindex", *args)
                self.assertRun(result, code, stdout=b"", stderr_has=stderr)
                self.assertEqual({name: self.read(name) for name in before}, before)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["d.dict", "link.dict", "text.dict"])


class SwappedOperandsTest(ToolCase):
    """A failed command whose operands stand in the wrong order names the
    order that works; one that failed for another reason gets no hint."""

    def setUp(self):
        super().setUp()
        self.write("words.txt", b"big/large/huge\nlarge/wide\nfast/quick\n")
        self.build(self.path("words.txt"), "words.dict")
        self.build(self.path("words.txt"), "other.dict")
        self.write("bad.txt", b"big/large\n\x01\n")

    def test_the_order_that_works_is_named(self):
        dict_hint = (b"synodict: hint: words.dict is a dictionary, not a synonym source "
                     b"('synodict dump --lines words.dict' prints its lines as one)")
        cases = [
            (("lookup", "large", "words.dict"), 3,
             b"`synodict lookup words.dict large`"),
            (("lookup", "--count", "large", "fast", "words.dict"), 3,
             b"`synodict lookup --count words.dict large fast`"),
            (("lookup", "--no-check", "large", "words.dict"), 3,
             b"`synodict lookup --no-check words.dict large`"),
            (("lookup", "big word", "it's", "words.dict"), 3,
             b"`synodict lookup words.dict 'big word' 'it'\\''s'`"),
            (("lookup", "words.txt", "words.dict"), 4,
             b"`synodict lookup words.dict words.txt`"),
            (("build", "words.dict", "words.txt"), 3,
             b"`synodict build words.txt words.dict`"),
            (("build", "--max-errors", "1", "new.dict", "words.txt"), 3,
             b"`synodict build --max-errors 1 words.txt new.dict`"),
            (("build", "words.dict", "new.txt"), 3, dict_hint),
            (("build", "words.dict", "other.dict"), 3, dict_hint),
            # The order is right: the fault is another one.
            (("lookup", "missing.dict", "large"), 3, None),
            (("lookup", "missing.dict", "words.txt"), 3, None),
            (("build", "missing.txt", "words.dict"), 3, None),
            (("build", "bad.txt", "words.txt"), 3, None),
            (("build", "-", "words.txt"), 3, None),
        ]
        for args, code, hint in cases:
            with self.subTest(args=args):
                before = {name: self.read(name) for name in os.listdir(self.dir)}
                result = run(*args, stdin=b"\x01\n", cwd=self.dir)
                self.assertRun(result, code, stdout=b"")
                hints = [line for line in result.stderr.splitlines()
                         if line.startswith(b"synodict: hint: ")]
                if hint is None:
                    self.assertEqual(hints, [], result.stderr)
                elif hint.startswith(b"synodict: "):
                    self.assertEqual(hints, [hint], result.stderr)
                else:
                    self.assertEqual(hints, [b"synodict: hint: did you mean " + hint + b"?"],
                                     result.stderr)
                self.assertEqual({name: self.read(name) for name in os.listdir(self.dir)},
                                 before)
                # Asking whether words.txt is a dictionary prints nothing.
                if args[0] == "build":
                    self.assertEqual([line for line in result.stderr.splitlines()
                                      if b"words.txt" in line and line not in hints], [])


def run_on_terminal(args, env=None):
    """Runs the tool with standard error on a pseudo-terminal (raw, so that
    bytes arrive as written); returns (status, stdout, what the terminal
    got)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    with subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=slave, env=env) as proc:
        os.close(slave)
        terminal = b""
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the tool, the last holder of the slave, is gone
                break
            if not data:
                break
            terminal += data
        stdout = proc.stdout.read()
        status = proc.wait(timeout=120)
    os.close(master)
    return status, stdout, terminal


class ProgressTest(ToolCase):
    """Long work shows what it does on a terminal and erases the line when
    done. SYNODICT_TEST_PROGRESS_MS stands in for the one second the tool
    waits before it shows the line: 0 shows it before the work starts, a
    minute never on work this size."""
    ERASE = b"\r\x1b[K"

    def setUp(self):
        super().setUp()
        # 1,380,000 bytes, and a dictionary of some 4 MB.
        self.source = self.write("s.txt", b"".join(
            b"w%06d/x%06d/y%06d\n" % (i, i, i) for i in range(60000)))
        self.dict = self.build(self.source, "s.dict")
        self.write("bad.txt", self.read("s.txt") + b"bad//line\n")

    def env(self, delay_ms):
        return dict(os.environ, SYNODICT_TEST_PROGRESS_MS=str(delay_ms))

    def test_long_work_is_shown_then_erased(self):
        megabytes = b"%d MB" % round(os.path.getsize(self.dict) / 1e6)
        cases = [
            (("build", self.source, self.path("new.dict")), 0,
             b"synodict: building " + self.source.encode() + b" (1 MB)..." + self.ERASE),
            (("lookup", self.dict, "w000007"), 0,
             b"synodict: opening " + self.dict.encode() + b" (" + megabytes + b")..." +
             self.ERASE),
            (("check", self.dict), 0,
             b"synodict: checking " + self.dict.encode() + b" (" + megabytes + b")..." +
             self.ERASE),
            # The line is gone before the faults are told.
            (("build", self.path("bad.txt"), self.path("new.dict")), 3,
             b"synodict: building " + self.path("bad.txt").encode() + b" (1 MB)..." +
             self.ERASE + self.path("bad.txt").encode() + b":60001:5: empty word\n"
             b" bad//line\n     ^\n" + self.path("bad.txt").encode() + b": 1 fault\n"),
        ]
        for args, code, shown in cases:
            with self.subTest(args=args[0]):
                status, stdout, terminal = run_on_terminal(args, self.env(0))
                self.assertEqual(status, code, terminal)
                self.assertEqual(terminal, shown)
                if code == 0:
                    self.assertNotEqual(stdout, b"")
                    # Stays quiet until the delay has passed, and off a terminal.
                    self.assertEqual(run_on_terminal(args, self.env(60000)), (0, stdout, b""))
                    self.assertRun(run(*args, env=self.env(0)), 0, stdout=stdout)
                    self.assertEqual(run(*args, env=self.env(0)).stderr, b"")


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

    def test_output_that_cannot_be_written_is_a_failure(self):
        dict_path = self.build(ENGLISH)
        for args in (("--help",), ("lookup", dict_path, "wide"), ("check", dict_path),
                     ("dump", dict_path), ("dump", "--lines", dict_path),
                     ("build", ENGLISH, self.path("again.dict"))):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = subprocess.run([TOOL, *args], input=b"wide\n", stdout=full,
                                        stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(b"No space left on device", result.stderr)


if __name__ == "__main__":
    unittest.main()
