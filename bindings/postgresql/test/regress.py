#!/usr/bin/env python3
"""Regression tests of the synodict text-search template against a running
PostgreSQL (PGHOST/PGPORT/PGUSER from with_cluster.sh), through psql.

Every expected answer is worked out here from the synonym sources and the
documents, with PostgreSQL's own english_stem for stems: never recorded
from the module's output.

  regress.py --tool SYNODICT --tsearch-data DIR --examples DIR [--name-prefix P]
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unicodedata

END = "__synodict_end__"
failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(name)
        print(f"FAIL {name}\n  got:      {got!r}\n  expected: {expected!r}")
    else:
        print(f"ok   {name}")


class Session:
    """One psql connection, one backend: statements go in one at a time
    and each returns the lines it printed, notices and errors included."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "-eL", "psql", "-XAtq", "-v", "ON_ERROR_STOP=0", "-v", "VERBOSITY=terse"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            encoding="utf-8")
        self.run("\\pset null NULL")

    def run(self, sql):
        self.proc.stdin.write(sql + "\n\\echo " + END + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if line == "":
                raise RuntimeError("psql ended: " + "\n".join(lines))
            line = line.rstrip("\n")
            if line == END:
                return lines
            # "psql:<stdin>:12: ERROR:  ..." -> "ERROR:  ..."
            if line.startswith("psql:<stdin>:"):
                line = line.split(": ", 1)[1]
            lines.append(line)

    def value(self, sql):
        lines = self.run(sql)
        return lines[0] if len(lines) == 1 else lines

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


# ---- What the sources say ------------------------------------------------

def read_groups(path, encoding):
    text = pathlib.Path(path).read_bytes().decode(encoding)
    return [line.split("/") for line in text.lstrip("\ufeff").splitlines() if line]


def answer(groups, word):
    """The words of every line holding `word`, in source order, the word
    kept once at its first place; None when no line holds it."""
    out, seen_word = [], False
    for group in groups:
        if word in group:
            for w in group:
                if w == word:
                    if seen_word:
                        continue
                    seen_word = True
                out.append(w)
    return out or None


def dedupe(items):
    out = []
    for item in items:
        if item not in out:
            out.append(item)
    return out


def pg_array(items):
    return "NULL" if items is None else "{" + ",".join(items) + "}"


def expected_lexemes(groups, word, stem=None, keep=True, cap=0, query=None):
    """ts_lexize's answer: the word, then its synonyms, each through `stem`
    (a word -> list of lexemes map; a stop word gives none)."""
    found = answer(groups, word if query is None else query)
    if found is None:
        return None
    synonyms = [w for w in found if w != (word if query is None else query)]
    if cap:
        synonyms = synonyms[:cap]
    if not synonyms:
        return None
    words = ([word] if keep else []) + synonyms
    if stem is None:
        return dedupe(words)
    # Nothing left (stop words all): the word passes on, never stops.
    return dedupe([lexeme for w in words for lexeme in stem[w]]) or None


def stems_of(session, words):
    rows = session.run("SELECT w, ts_lexize('english_stem', w) FROM unnest(ARRAY[%s]) w;" %
                       ",".join("'%s'" % w for w in words))
    stem = {}
    for row in rows:
        w, lexemes = row.split("|")
        stem[w] = [] if lexemes == "{}" else lexemes.strip("{}").split(",")
    return stem


def tsquery_text(lexemes):
    return " | ".join("'%s'" % l for l in lexemes)


# ---- The tests -----------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--tsearch-data", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--name-prefix", default="regress_%d_" % os.getpid())
    args = parser.parse_args()
    data = pathlib.Path(args.tsearch_data)
    prefix = args.name_prefix
    made = []

    def build(name, source, *options):
        target = data / f"{prefix}{name}.synodict"
        run = subprocess.run([args.tool, "build", *options, str(source), str(target)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"build {name}: {run.stderr}")
        if target not in made:
            made.append(target)
        return f"{prefix}{name}"

    work = pathlib.Path(tempfile.mkdtemp(prefix="synodict-regress."))
    try:
        run_tests(args, data, prefix, build, made, work)
    finally:
        for f in made:
            f.unlink(missing_ok=True)
        subprocess.run(["rm", "-rf", str(work)])
    if failures:
        print(f"{len(failures)} failed: {', '.join(failures)}")
        return 1
    print("all passed")
    return 0


def run_tests(args, data, prefix, build, made, work):
    examples = pathlib.Path(args.examples)
    english_source = examples / "english.txt"
    english = build("english", english_source)
    chinese = build("chinese", examples / "chinese.txt")
    chinese_gbk = build("chinese_gbk", examples / "chinese-gbk.txt", "--encoding", "GBK")
    english_groups = read_groups(english_source, "ascii")
    chinese_groups = read_groups(examples / "chinese.txt", "utf-8")
    gbk_groups = read_groups(examples / "chinese-gbk.txt", "gbk")

    s = Session()
    s.run("DROP EXTENSION IF EXISTS synodict CASCADE; CREATE EXTENSION synodict;")
    s.run(f"""
CREATE TEXT SEARCH DICTIONARY english_syn (TEMPLATE = synodict, SYNONYMS = {english},
  DICTIONARY = english_stem);
CREATE TEXT SEARCH DICTIONARY english_plain (TEMPLATE = synodict, SYNONYMS = {english});
CREATE TEXT SEARCH DICTIONARY english_two (TEMPLATE = synodict, SYNONYMS = {english},
  KEEPORIG = false, MAXSYNONYMS = 2);
CREATE TEXT SEARCH DICTIONARY english_mapped (TEMPLATE = synodict, SYNONYMS = {english},
  MAPPED = true);
CREATE TEXT SEARCH DICTIONARY chinese_syn (TEMPLATE = synodict, SYNONYMS = {chinese});
CREATE TEXT SEARCH DICTIONARY chinese_gbk (TEMPLATE = synodict, SYNONYMS = {chinese_gbk});
CREATE TEXT SEARCH CONFIGURATION english_syn (COPY = english);
ALTER TEXT SEARCH CONFIGURATION english_syn
  ALTER MAPPING FOR asciiword, word WITH english_syn, english_stem;""")

    all_words = sorted({w for g in english_groups for w in g} | {"house", "largely", "the"})
    stem = stems_of(s, all_words)

    # ts_lexize: every word of the source, words it lacks, mixed case.
    cases = []
    for w in all_words:
        cases.append(("english_syn", w, expected_lexemes(english_groups, w, stem)))
        cases.append(("english_plain", w, expected_lexemes(english_groups, w)))
        cases.append(("english_two", w, expected_lexemes(english_groups, w, keep=False, cap=2)))
        cases.append(("english_mapped", w, expected_lexemes(english_groups, w)))
    # The word as the parser gives it, lowered as english_stem lowers it.
    for w in ["Large", "LARGE", "Clever"]:
        cases.append(("english_syn", w, expected_lexemes(english_groups, w.lower(), stem)))
        cases.append(("english_plain", w,
                      expected_lexemes(english_groups, w.lower(), query=w.lower())))
    cases.append(("english_plain", "größe", None))  # a dictionary of ASCII words
    cases.append(("english_plain", "x" * 101, None))
    for w in sorted({w for g in chinese_groups for w in g}) + ["天空"]:
        cases.append(("chinese_syn", w, expected_lexemes(chinese_groups, w)))
    for w in sorted({w for g in gbk_groups for w in g}) + ["天空", "ᚠ", "😀"]:
        cases.append(("chinese_gbk", w, expected_lexemes(gbk_groups, w)))
    # A word longer than 100 bytes in UTF-8 that a GBK dictionary holds in fewer.
    long_word = "高兴" * 17
    long_source = work / "long-gbk.txt"
    long_source.write_bytes(f"{long_word}/快乐\n".encode("gbk"))
    long_gbk = build("long_gbk", long_source, "--encoding", "GBK")
    s.run(f"CREATE TEXT SEARCH DICTIONARY long_gbk (TEMPLATE = synodict, SYNONYMS = {long_gbk});")
    cases.append(("long_gbk", long_word, [long_word, "快乐"]))
    cases.append(("long_gbk", "快乐", ["快乐", long_word]))
    rows = s.run("".join(f"SELECT ts_lexize('{d}', '{w}');\n" for d, w, _ in cases))
    for (d, w, expected), got in zip(cases, rows):
        check(f"ts_lexize {d} {w[:20]}", got, pg_array(expected))
    check("ts_lexize answered every case", len(rows), len(cases))

    # Queries ORed, documents found by any synonym, indexed with plain english.
    documents = ["a big house", "the huge dog barks", "a tiny cat", "wide open road",
                 "Large Print", "largely harmless", "we begin here", "close to home",
                 "a clever and smart fox", "nothing at all"]
    queries = ["large", "small", "start", "clever", "house", "nosuchword"]
    s.run("CREATE TABLE docs (id int PRIMARY KEY, body text, tsv tsvector);")
    s.run("INSERT INTO docs VALUES " +
          ",".join(f"({i}, '{d}', to_tsvector('english', '{d}'))" for i, d in
                   enumerate(documents, 1)) + ";")
    doc_lexemes = {}
    for row in s.run("SELECT id, tsvector_to_array(tsv) FROM docs;"):
        i, arr = row.split("|")
        doc_lexemes[int(i)] = set(arr.strip("{}").split(",")) - {""}
    stem.update(stems_of(s, sorted({q for q in queries} |
                                   {w for d in documents for w in d.lower().split()})))
    for q in queries:
        lexemes = expected_lexemes(english_groups, q, stem) or stem[q]
        check(f"to_tsquery {q}", s.value(f"SELECT to_tsquery('english_syn', '{q}');"),
              tsquery_text(lexemes))
        found = [str(i) for i in sorted(doc_lexemes) if doc_lexemes[i] & set(lexemes)]
        check(f"@@ {q}", s.run(f"SELECT id FROM docs WHERE tsv @@ to_tsquery('english_syn', "
                               f"'{q}') ORDER BY id;"), found)
        # Indexed with synonyms too, a document is found by the query word alone.
        found_syn = []
        for i, d in enumerate(documents, 1):
            indexed = set()
            for w in d.lower().split():
                indexed |= set(expected_lexemes(english_groups, w, stem) or stem[w])
            if stem[q] and set(stem[q]) & indexed:
                found_syn.append(str(i))
        check(f"to_tsvector english_syn @@ {q}",
              s.run(f"SELECT id FROM docs WHERE to_tsvector('english_syn', body) @@ "
                    f"to_tsquery('english', '{q}') ORDER BY id;"), found_syn)

    # ts_headline marks the word of the text that a synonym matched.
    for i, d in enumerate(documents, 1):
        lexemes = set(expected_lexemes(english_groups, "large", stem))
        marked = " ".join(
            f"<b>{w}</b>" if set(expected_lexemes(english_groups, w.lower(), stem) or
                                 stem[w.lower()]) & lexemes else w for w in d.split())
        check(f"ts_headline {i}",
              s.value(f"SELECT ts_headline('english_syn', '{d}', "
                      f"to_tsquery('english_syn', 'large'));"), marked)

    # A GIN index answers the ORed query.
    s.run("CREATE INDEX docs_tsv ON docs USING gin (tsv); ANALYZE docs;")
    plan = s.run("SET enable_seqscan = off; EXPLAIN (COSTS OFF) SELECT id FROM docs "
                 "WHERE tsv @@ to_tsquery('english_syn', 'large');")
    check("GIN index in the plan", any("Bitmap Index Scan on docs_tsv" in l for l in plan), True)
    found = [str(i) for i in sorted(doc_lexemes)
             if doc_lexemes[i] & set(expected_lexemes(english_groups, "large", stem))]
    check("GIN index rows", s.run("SELECT id FROM docs WHERE tsv @@ "
                                  "to_tsquery('english_syn', 'large') ORDER BY id;"), found)
    s.run("RESET enable_seqscan;")

    # Bad options fail CREATE with the reason.
    for option, message in [
        (f"SYNONYMS = {english}, COLOUR = blue", 'unrecognized synodict parameter: "colour"'),
        ("SYNONYMS = 'a/b'", "SYNONYMS must be a bare name"),
        ("SYNONYMS = '../../../../etc/passwd'", "SYNONYMS must be a bare name"),
        ("SYNONYMS = 'English'", "SYNONYMS must be a bare name"),
        ("DICTIONARY = english_stem", "missing SYNONYMS parameter"),
        (f"SYNONYMS = {english}, DICTIONARY = no_such_dictionary",
         'text search dictionary "no_such_dictionary" does not exist'),
        (f"SYNONYMS = {english}, MAXSYNONYMS = -1", "MAXSYNONYMS must be 0"),
        (f"SYNONYMS = {english}, KEEPORIG = perhaps", "requires a Boolean value"),
        (f"SYNONYMS = {prefix}nosuch", "No such file or directory"),
    ]:
        out = s.run(f"CREATE TEXT SEARCH DICTIONARY bad (TEMPLATE = synodict, {option});")
        check(f"CREATE refuses {option}", any(message in l and "ERROR" in l for l in out), True)
    out = s.run(f"ALTER TEXT SEARCH DICTIONARY english_plain (SYNONYMS = {prefix}nosuch);")
    check("ALTER to a missing file fails", any("No such file" in l for l in out), True)
    out = s.run("SELECT synodict_status('english_stem');")
    check("synodict_status of another template", any("not of the synodict template" in l
                                                      for l in out), True)
    check("synodict_status ok", s.value("SELECT synodict_status('english_syn');"), "ok")

    # An encoding iconv knows and PostgreSQL does not is refused at CREATE.
    source = work / "hkscs.txt"
    source.write_text("big/large\n")
    hkscs = build("hkscs", source, "--encoding", "BIG5-HKSCS")
    out = s.run(f"CREATE TEXT SEARCH DICTIONARY bad (TEMPLATE = synodict, SYNONYMS = {hkscs});")
    check("CREATE refuses an encoding PostgreSQL does not know",
          any("ERROR" in l and '"BIG5-HKSCS" is not one PostgreSQL knows' in l for l in out), True)

    # A damaged file is refused at CREATE with the offset of its fault.
    damaged = data / f"{prefix}damaged.synodict"
    made.append(damaged)
    content = (data / f"{english}.synodict").read_bytes()
    damaged.write_bytes(content[:40] + bytes([content[40] ^ 0xFF]) + content[41:])
    out = s.run(f"CREATE TEXT SEARCH DICTIONARY bad (TEMPLATE = synodict, "
                f"SYNONYMS = {prefix}damaged);")
    check("CREATE refuses a damaged file", any("ERROR" in l and "damaged" in l for l in out), True)

    # A file that goes missing passes words through, in a backend that opens it after, with one
    # WARNING; the next dictionary of the mapping gets the word.
    spare = build("spare", english_source)
    s.run(f"CREATE TEXT SEARCH DICTIONARY spare (TEMPLATE = synodict, SYNONYMS = {spare});")
    (data / f"{spare}.synodict").unlink()
    t = Session()
    out = t.run("SELECT ts_lexize('spare', 'large'); SELECT ts_lexize('spare', 'huge');")
    check("a vanished file passes words through", [l for l in out if "WARNING" not in l],
          ["NULL", "NULL"])
    check("a vanished file warns once", sum("WARNING" in l for l in out), 1)
    check("synodict_status of a vanished file",
          "No such file or directory" in t.value("SELECT synodict_status('spare');"), True)
    build("spare", english_source)
    t.run("SET synodict.check_interval = 0;")
    check("a file that comes back is used", t.value("SELECT ts_lexize('spare', 'large');"),
          pg_array(expected_lexemes(english_groups, "large")))
    t.close()

    # An atomic rebuild is seen by a connection that holds the old file, after the interval,
    # without ALTER or a new connection; one that cannot be opened keeps the old file in use.
    rebuilt = build("rebuilt", english_source)
    s.run(f"CREATE TEXT SEARCH DICTIONARY rebuilt (TEMPLATE = synodict, SYNONYMS = {rebuilt});")
    a, b = Session(), Session()
    a.run("SET synodict.check_interval = '200ms';")
    check("before the rebuild", a.value("SELECT ts_lexize('rebuilt', 'large');"),
          pg_array(expected_lexemes(english_groups, "large")))
    b.value("SELECT ts_lexize('rebuilt', 'large');")
    new_source = work / "new.txt"
    new_groups = english_groups + [["large", "gigantic"]]
    new_source.write_text("\n".join("/".join(g) for g in new_groups) + "\n")
    build("rebuilt", new_source)
    time.sleep(0.4)
    check("a rebuild seen after the interval", a.value("SELECT ts_lexize('rebuilt', 'large');"),
          pg_array(expected_lexemes(new_groups, "large")))
    check("a rebuild seen by a second connection after the default interval",
          (time.sleep(1.1), b.value("SELECT ts_lexize('rebuilt', 'large');"))[1],
          pg_array(expected_lexemes(new_groups, "large")))
    (data / f"{rebuilt}.synodict").unlink()
    time.sleep(0.4)
    out = a.run("SELECT ts_lexize('rebuilt', 'large');")
    check("a removed file keeps the one in use", [l for l in out if "WARNING" not in l],
          [pg_array(expected_lexemes(new_groups, "large"))])
    check("a removed file warns", any("WARNING" in l and "keeps the file it had" in l
                                      for l in out), True)
    check("synodict_status of a removed file",
          "No such file or directory" in a.value("SELECT synodict_status('rebuilt');"), True)
    a.close()
    b.close()

    # A subdictionary's variants stay whole: ispell splits a compound several ways (each split
    # one variant of several lexemes, sharing some), and each split is one alternative.
    source = work / "compound.txt"
    # Short words, more of them than the answer's length suggests: the set of lexemes grows.
    many = ["walk"] + [f"{chr(98 + i % 24)}{i // 24}" for i in range(160)] + \
        ["walks", "walking", "walked", "walker"]
    source.write_text("footballklubber/soccerclub\n" + "/".join(many) + "\n")
    compound = build("compound", source)
    s.run(f"""CREATE TEXT SEARCH DICTIONARY ispell (TEMPLATE = ispell, DictFile = ispell_sample,
  AffFile = ispell_sample);
CREATE TEXT SEARCH DICTIONARY compound (TEMPLATE = synodict, SYNONYMS = {compound},
  DICTIONARY = ispell);""")
    split = s.value("SELECT ts_lexize('ispell', 'footballklubber');").strip("{}").split(",")
    check("ispell splits the compound in variants sharing a lexeme",
          len(split) > len(set(split)), True)
    check("ts_lexize through ispell keeps each variant whole",
          s.value("SELECT ts_lexize('compound', 'footballklubber');"),
          pg_array(split + ["soccerclub"]))
    s.run(f"CREATE TEXT SEARCH DICTIONARY many (TEMPLATE = synodict, SYNONYMS = {compound}, "
          "DICTIONARY = english_stem);")
    check("ts_lexize of 165 synonyms, some stemmed alike",
          s.value("SELECT ts_lexize('many', 'walking');"),
          pg_array(expected_lexemes([many], "walking", stems_of(s, many))))

    # Synonyms that the subdictionary drops, every one: the word passes on to the next
    # dictionary, never becomes a stop word.
    source = work / "stops.txt"
    stop_groups = [["large", "the", "a"], ["huge", "big", "the"]]
    source.write_text("\n".join("/".join(g) for g in stop_groups) + "\n")
    stops = build("stops", source)
    s.run(f"CREATE TEXT SEARCH DICTIONARY stops (TEMPLATE = synodict, SYNONYMS = {stops}, "
          "DICTIONARY = english_stem, KEEPORIG = false);")
    stop_stem = stems_of(s, sorted({w for g in stop_groups for w in g}))
    for w in ["large", "huge", "the"]:
        check(f"ts_lexize stops {w}", s.value(f"SELECT ts_lexize('stops', '{w}');"),
              pg_array(expected_lexemes(stop_groups, w, stop_stem, keep=False)))

    # A subdictionary dropped under a dictionary: its words pass on, with one WARNING, and no
    # query fails.
    u = Session()
    u.run(f"""CREATE TEXT SEARCH DICTIONARY lowered (TEMPLATE = simple);
CREATE TEXT SEARCH DICTIONARY over_lowered (TEMPLATE = synodict, SYNONYMS = {english},
  DICTIONARY = lowered);""")
    check("through a subdictionary", u.value("SELECT ts_lexize('over_lowered', 'large');"),
          pg_array(expected_lexemes(english_groups, "large")))
    u.run("DROP TEXT SEARCH DICTIONARY lowered;")
    out = u.run("SELECT ts_lexize('over_lowered', 'large'); SELECT ts_lexize('over_lowered', 'big');")
    check("a dropped subdictionary passes words on", [l for l in out if "WARNING" not in l],
          ["NULL", "NULL"])
    check("a dropped subdictionary warns once", sum("WARNING" in l for l in out), 1)
    check("synodict_status of a dropped subdictionary",
          "DICTIONARY" in u.value("SELECT synodict_status('over_lowered');"), True)
    u.close()

    # ALTER and DROP leave no descriptor of the file open in the backend.
    fds = Session()
    pid = fds.value("SELECT pg_backend_pid();")
    target = str(data / f"{english}.synodict")

    def open_count():
        n = 0
        for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
            try:
                n += os.readlink(fd) == target
            except OSError:
                pass
        return n

    fds.run(f"CREATE TEXT SEARCH DICTIONARY held (TEMPLATE = synodict, SYNONYMS = {english});"
            "SELECT ts_lexize('held', 'large');")
    check("a used dictionary holds its file once", open_count(), 1)
    fds.run("ALTER TEXT SEARCH DICTIONARY held (KEEPORIG = false); "
            "SELECT ts_lexize('held', 'large');")
    check("ALTER leaves one descriptor", open_count(), 1)
    fds.run("DROP TEXT SEARCH DICTIONARY held;")
    check("DROP leaves none", open_count(), 0)
    fds.close()

    # Every-line answers, which a newer libsynodict-ext brings.
    out = s.run(f"CREATE TEXT SEARCH DICTIONARY every (TEMPLATE = synodict, SYNONYMS = {english}, "
                f"EVERYLINE = true); SELECT ts_lexize('every', 'large');")
    if any("needs a libsynodict-ext with every-line answers" in l for l in out):
        print("skip EVERYLINE: this libsynodict-ext has no every-line answers")
    else:
        check("EVERYLINE", out, [pg_array(expected_lexemes(english_groups, "large"))])
    # A folded dictionary, and phrase rules (the tool's default for a UTF-8 source).
    source = work / "folded.txt"
    groups = [["Big", "LARGE", "Huge"], ["Größe", "Umfang"]]
    source.write_text("\n".join("/".join(g) for g in groups) + "\n")
    folded = build("folded", source, "--fold")
    s.run(f"CREATE TEXT SEARCH DICTIONARY folded (TEMPLATE = synodict, SYNONYMS = {folded});")
    fold = lambda w: unicodedata.normalize("NFC", w).casefold()
    folded_groups = [[fold(w) for w in g] for g in groups]
    for q in ["Large", "LARGE", "large", "bIG", "GRÖSSE", "größe", "Umfang", "small"]:
        check(f"ts_lexize folded {q}", s.value(f"SELECT ts_lexize('folded', '{q}');"),
              pg_array(expected_lexemes(folded_groups, fold(q))))
    source = work / "phrases.txt"
    groups = [["new york", "big apple", "nyc"], ["large", "big", "very large"]]
    source.write_text("\n".join("/".join(g) for g in groups) + "\n")
    phrases = build("phrases", source)
    s.run(f"CREATE TEXT SEARCH DICTIONARY phrases (TEMPLATE = synodict, "
          f"SYNONYMS = {phrases});")
    # A synonym of several words is no lexeme of one token: lexize leaves it out.
    single = [[w for w in g if " " not in w] for g in groups]
    for q in ["nyc", "large", "big", "york"]:
        check(f"ts_lexize phrases {q}", s.value(f"SELECT ts_lexize('phrases', '{q}');"),
              pg_array(expected_lexemes(single, q)))
    s.close()


if __name__ == "__main__":
    sys.exit(main())
