#!/usr/bin/env python3
"""synodict against dict_xsyn in one PostgreSQL server, with the same
synonym groups: run under bindings/postgresql/test/with_cluster.sh, with
both extensions installable.

  postgresql_bench.py --tool SYNODICT --tsearch-data DIR (--source FILE | --mythes FILE)
                      [--documents N] [--queries N] [--backends N]

dict_xsyn's rules file is generated from the same source: one line per
word, the word and every other word of the groups it is in, which is what
a synodict lookup answers. Both dictionaries run without a subdictionary,
each in a configuration "asciiword, word WITH it, simple", against a
baseline "WITH simple" alone. Prints a table of the figures.
"""
import argparse
import os
import pathlib
import random
import re
import statistics
import subprocess
import sys
import time

END = "__bench_end__"


class Session:
    def __init__(self):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "psql", "-XAtq"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.pid = int(self.run("SELECT pg_backend_pid();")[0])

    def run(self, sql):
        self.proc.stdin.write(sql + "\n\\echo " + END + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if line == "":
                raise RuntimeError("psql ended: " + "\n".join(lines))
            if line.rstrip("\n") == END:
                return lines
            lines.append(line.rstrip("\n"))

    def timed(self, sql):
        """Server-side milliseconds of `sql` (a query returning one row)."""
        out = self.run("SELECT extract(epoch FROM clock_timestamp()) * 1000;\n" + sql +
                       "\nSELECT extract(epoch FROM clock_timestamp()) * 1000;")
        return float(out[-1]) - float(out[0])

    def cpu_ms(self, sql):
        """CPU milliseconds the backend spends on `sql` (perf stat's
        task-clock), which time waiting for a CPU on a loaded machine does
        not add to; None without perf."""
        try:
            perf = subprocess.Popen(["perf", "stat", "-x", ",", "-e", "task-clock", "-p",
                                     str(self.pid)], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
        except OSError:
            return None
        time.sleep(0.3)  # perf attaches
        self.run(sql)
        perf.send_signal(2)
        _, err = perf.communicate()
        for line in err.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("task-clock"):
                try:
                    return float(fields[0])
                except ValueError:
                    return None
        return None

    def private_kib(self):
        rollup = pathlib.Path(f"/proc/{self.pid}/smaps_rollup").read_text()
        return sum(int(m) for m in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", rollup, re.M))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


WORD = re.compile(r"^[a-z0-9]+$")


def mythes_groups(path):
    """The meaning lines of a MyThes file as groups: the entry word and its
    synonyms, lowercased, markers ("(generic term)"...) and words that are
    not one run of ASCII letters and digits left out."""
    groups = []
    lines = pathlib.Path(path).read_bytes().decode("utf-8", "replace").splitlines()
    entry = None
    for line in lines[1:]:
        if not line.startswith("("):
            entry = line.split("|", 1)[0].lower()
            continue
        words = [entry] + [w.lower() for w in line.split("|")[1:] if "(" not in w]
        words = list(dict.fromkeys(w for w in words if WORD.match(w)))
        if len(words) > 1:
            groups.append(words)
    return groups


def answers(groups):
    """For each word, the other words of every group it is in, in order."""
    out = {}
    for group in groups:
        for w in group:
            others = out.setdefault(w, {})
            for x in group:
                if x != w:
                    others[x] = None
    return {w: list(o) for w, o in out.items()}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--tsearch-data", required=True)
    p.add_argument("--source")
    p.add_argument("--mythes")
    p.add_argument("--documents", type=int, default=100000)
    p.add_argument("--queries", type=int, default=10000)
    p.add_argument("--backends", type=int, default=20)
    p.add_argument("--repeat", type=int, default=5)
    args = p.parse_args()
    data = pathlib.Path(args.tsearch_data)
    name = f"bench_{os.getpid()}"
    dict_file, rules_file = data / f"{name}.synodict", data / f"{name}.rules"
    source = pathlib.Path(f"/tmp/{name}.txt")
    try:
        if args.mythes:
            groups = mythes_groups(args.mythes)
            source.write_text("\n".join("/".join(g) for g in groups) + "\n")
        else:
            groups = [l.split("/") for l in pathlib.Path(args.source).read_text().splitlines() if l]
            source.write_text("\n".join("/".join(g) for g in groups) + "\n")
        subprocess.run([args.tool, "build", str(source), str(dict_file)], check=True,
                       stdout=subprocess.DEVNULL)
        by_word = answers(groups)
        with open(rules_file, "w") as rules:
            for w, others in by_word.items():
                rules.write(w + " " + " ".join(others) + "\n")
        run(args, name, by_word, dict_file, rules_file, len(groups))
    finally:
        for f in (dict_file, rules_file, source):
            f.unlink(missing_ok=True)


def run(args, name, by_word, dict_file, rules_file, group_count):
    s = Session()
    s.run(f"""
CREATE EXTENSION IF NOT EXISTS synodict; CREATE EXTENSION IF NOT EXISTS dict_xsyn;
CREATE TEXT SEARCH DICTIONARY b_syn (TEMPLATE = synodict, SYNONYMS = {name});
CREATE TEXT SEARCH DICTIONARY b_map (TEMPLATE = synodict, SYNONYMS = {name}, MAPPED = true);
CREATE TEXT SEARCH DICTIONARY b_xsyn (TEMPLATE = xsyn_template, RULES = {name},
  KEEPORIG = true, MATCHORIG = true, KEEPSYNONYMS = true, MATCHSYNONYMS = false);
CREATE TEXT SEARCH CONFIGURATION b_simple (COPY = simple);
CREATE TEXT SEARCH CONFIGURATION b_syn (COPY = simple);
ALTER TEXT SEARCH CONFIGURATION b_syn ALTER MAPPING FOR asciiword, word WITH b_syn, simple;
CREATE TEXT SEARCH CONFIGURATION b_xsyn (COPY = simple);
ALTER TEXT SEARCH CONFIGURATION b_xsyn ALTER MAPPING FOR asciiword, word WITH b_xsyn, simple;""")
    words = sorted(by_word)
    rng = random.Random(7)
    probe = words[len(words) // 2]
    # Documents of 8 words, 3 of 4 from the dictionary.
    docs = [" ".join(rng.choice(words) if rng.random() < 0.75 else "zz%dq" % rng.randrange(10**6)
                     for _ in range(8)) for _ in range(args.documents)]
    queries = [rng.choice(words) for _ in range(args.queries)]
    s.run("CREATE TABLE b_docs (body text); CREATE TABLE b_queries (q text);")
    s.proc.stdin.write("COPY b_docs FROM STDIN;\n" + "\n".join(docs) + "\n\\.\n")
    s.proc.stdin.write("COPY b_queries FROM STDIN;\n" + "\n".join(queries) + "\n\\.\n")
    s.run("ANALYZE b_docs; ANALYZE b_queries;")
    tokens = 8 * args.documents

    print(f"dictionary: {group_count} groups, {len(words)} words; synodict file "
          f"{dict_file.stat().st_size / 1e6:.2f} MB, xsyn rules {rules_file.stat().st_size / 1e6:.2f} MB")
    rows = []

    # First ts_lexize in a new backend, and a second one after it; b_map is
    # b_syn mapped (MAPPED = true), which every backend shares.
    for d in ("b_syn", "b_map", "b_xsyn"):
        first, second = [], []
        for _ in range(args.repeat):
            t = Session()
            first.append(t.timed(f"SELECT ts_lexize('{d}', '{probe}');"))
            second.append(t.timed(f"SELECT ts_lexize('{d}', '{probe}');"))
            t.close()
        rows.append((d, "first ts_lexize in a new backend (ms)", statistics.median(first)))
        rows.append((d, "next ts_lexize (ms)", statistics.median(second)))

    # to_tsvector over the documents, and to_tsquery per query, warm: the
    # configurations take turns, so that a change of the machine's load
    # meets each alike, and the fastest run of each counts.
    configs = ("b_simple", "b_syn", "b_xsyn")
    runs = {c: [] for c in configs + tuple(c + "q" for c in configs)}
    for cfg in configs:
        s.run(f"SELECT to_tsvector('{cfg}', 'warm up');")
    for _ in range(args.repeat):
        for cfg in configs:
            runs[cfg].append(s.timed(f"SELECT sum(length(to_tsvector('{cfg}', body))) FROM b_docs;"))
            runs[cfg + "q"].append(s.timed(f"SELECT sum(numnode(to_tsquery('{cfg}', q))) "
                                           f"FROM b_queries;"))
    times = {k: min(v) for k, v in runs.items()}
    cpu = {cfg: [] for cfg in configs}
    for _ in range(args.repeat):
        for cfg in configs:
            cpu[cfg].append(s.cpu_ms(f"SELECT sum(length(to_tsvector('{cfg}', body))) FROM b_docs;"))
    counted = {cfg: None if None in v else min(v) for cfg, v in cpu.items()}
    for d in ("b_syn", "b_xsyn"):
        rows.append((d, f"to_tsvector, {args.documents} documents (ms)", times[d]))
        rows.append((d, "per token, over simple alone (us)",
                     (times[d] - times["b_simple"]) * 1000 / tokens))
        rows.append((d, "to_tsquery per query (us)", times[d + "q"] * 1000 / args.queries))
        if counted[d] is not None and counted["b_simple"] is not None:
            rows.append((d, "CPU per token, over simple alone (us, task-clock)",
                         (counted[d] - counted["b_simple"]) * 1000 / tokens))
    rows.append(("b_simple", f"to_tsvector, {args.documents} documents (ms)", times["b_simple"]))

    # Private memory of each of N backends, before and after first use.
    for d in ("b_syn", "b_map", "b_xsyn"):
        sessions = [Session() for _ in range(args.backends)]
        before = [t.private_kib() for t in sessions]
        contexts = []
        for t in sessions:
            t.run(f"SELECT ts_lexize('{d}', '{probe}');")
            contexts.append(int(t.run(
                "SELECT coalesce(sum(total_bytes), 0) FROM pg_backend_memory_contexts "
                f"WHERE name = 'TS dictionary' AND ident = '{d}';")[0]))
        after = [t.private_kib() for t in sessions]
        for t in sessions:
            t.close()
        rows.append((d, f"private memory per backend after first use, {args.backends} backends "
                        "(MiB, smaps_rollup)",
                     statistics.mean(a - b for a, b in zip(after, before)) / 1024))
        rows.append((d, "its TS dictionary memory context (MiB)", statistics.mean(contexts) / 2**20))
    s.close()

    width = max(len(r[1]) for r in rows)
    for d, what, value in rows:
        print(f"{d:9} {what:{width}} {value:12.3f}")


if __name__ == "__main__":
    sys.exit(main())
