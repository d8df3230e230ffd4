#!/usr/bin/env python3
"""Tests of examples/wordnet-to-lines over crafted fragments of WordNet data
files. SYNODICT_WORDNET_SCRIPT names the script; SYNODICT_TOOL, when set,
names the synodict tool the output is built with.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.environ.get(
    "SYNODICT_WORDNET_SCRIPT", os.path.join(os.path.dirname(__file__), "wordnet-to-lines")
)
TOOL = os.environ.get("SYNODICT_TOOL")

# The licence lines every data file starts with, indented by two spaces
# and holding words and digits a parser must not take for a synset.
LICENCE = (
    "  1 This software and database is being provided to you, the LICENSEE, by  \n"
    "  2 Princeton University under the following license.  By obtaining, using  \n"
)

# (data line, the line it gives or None, what goes to standard error)
SYNSETS = [
    # Underscores become spaces; lexical ids and pointers are no words.
    ("00001740 03 n 02 entity 0 physical_entity 1 001 ~ 00001930 n 0000 | that which exists  ",
     "entity/physical entity", ""),
    # Adjective markers come off; the "/" of a gloss is no word.
    ("00002312 00 s 03 galore(ip) 0 abundant(a) 1 plentiful(p) 0 000 | and/or lots  ",
     "galore/abundant/plentiful", ""),
    # Hyphens, apostrophes, dots and digits stay.
    ("00003000 00 n 04 o'clock 0 well-known 0 St._Louis 0 4th_of_July 0 000 | x  ",
     "o'clock/well-known/St. Louis/4th of July", ""),
    # A word holding "/" is left out, the rest of its synset kept.
    ("00004000 06 n 02 TCP/IP 0 transmission_control 0 000 | protocol  ",
     "transmission control", 'word "TCP/IP" holds "/", left out'),
    # A synset of nothing but such words gives no line.
    ("00005000 06 n 01 24/7 0 000 | always  ", None, 'word "24/7" holds "/", left out'),
    # A word the synset lists twice (after the markers come off) is written once.
    ("00006000 00 a 03 big(a) 0 big(p) 1 large 0 000 | above average  ", "big/large", ""),
    # Hexadecimal word counts: 0a is ten.
    ("00007000 00 n 0a a 0 b 0 c 0 d 0 e 0 f 0 g 0 h 0 i 0 j 0 000 | letters  ",
     "a/b/c/d/e/f/g/h/i/j", ""),
    # Not synsets: a count past the fields there are, a lexical id that is no
    # hexadecimal digit, a count of zero, a line cut short.
    ("00008000 00 n 05 one 0 two 0 000 | short  ", None, "not a synset line, skipped"),
    ("00009000 00 n 01 word zz 000 | bad id  ", None, "not a synset line, skipped"),
    ("00010000 00 n 00 000 | empty  ", None, "not a synset line, skipped"),
    ("00011000 00", None, "not a synset line, skipped"),
]


def run(*arguments, stdin=None):
    return subprocess.run([sys.executable, SCRIPT, *arguments], input=stdin, capture_output=True,
                          timeout=60)


class WordnetToLinesTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        return path

    def test_each_synset_gives_one_line_of_its_words(self):
        data = self.write("data.noun", LICENCE + "".join(line + "\n" for line, _, _ in SYNSETS))
        result = run("--counts", data)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(
            result.stdout.decode().splitlines(),
            [expected for _, expected, _ in SYNSETS if expected is not None],
        )
        errors = result.stderr.decode().splitlines()
        for number, (line, _, error) in enumerate(SYNSETS, LICENCE.count("\n") + 1):
            with self.subTest(line=line):
                shown = [e for e in errors if e.startswith(f"{data}:{number}: ")]
                self.assertEqual(shown, [f"{data}:{number}: {error}"] if error else [])
        self.assertEqual(
            errors[-1],
            "7 synsets, 6 lines, 22 words: 4 with a space, 1 with a hyphen, 1 with an apostrophe, "
            '1 with a dot; left out: 2 words holding "/", 1 repeats, 1 synsets without a word, '
            "4 malformed lines",
        )

    def test_files_are_read_in_turn_and_a_missing_one_stops_the_run(self):
        first = self.write("data.noun", LICENCE + SYNSETS[0][0] + "\n")
        second = self.write("data.adj", SYNSETS[1][0] + "\n")
        result = run(first, second)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"entity/physical entity\ngalore/abundant/plentiful\n")
        missing = os.path.join(self.dir, "data.verb")
        result = run(first, missing)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), f"{missing}: No such file or directory\n")

    @unittest.skipUnless(TOOL, "SYNODICT_TOOL names no synodict tool")
    def test_the_lines_build_into_a_dictionary(self):
        data = self.write("data.noun", "".join(line + "\n" for line, _, _ in SYNSETS[:7]))
        lines = os.path.join(self.dir, "wordnet.txt")
        with open(lines, "wb") as out:
            self.assertEqual(subprocess.run([sys.executable, SCRIPT, data], stdout=out,
                                            timeout=60).returncode, 0)
        dictionary = os.path.join(self.dir, "wordnet.dict")
        # Under the stricter rules a line with a space, hyphen, apostrophe
        # or dot is a fault; the other lines build.
        built = subprocess.run([TOOL, "build", "--skip-bad-lines", lines, dictionary],
                               capture_output=True, timeout=60)
        self.assertEqual(built.returncode, 0, built.stderr)
        looked = subprocess.run([TOOL, "lookup", dictionary, "galore", "large", "j"],
                                capture_output=True, timeout=60)
        self.assertEqual(looked.stdout.decode().splitlines(),
                         ["galore/abundant/plentiful", "big/large", "a/b/c/d/e/f/g/h/i/j"])


if __name__ == "__main__":
    unittest.main()
