#!/usr/bin/env python3
"""The Python module's lookups on the 65,535-line, 6,000-prefix benchmark
dictionary: Dictionary.lookup_many over 200,000 words (half present, half
absent), Dictionary.lookup word by word, and the module-level lookup (which
reads the file at each call) on a sample. Prints the best of --runs runs as
microseconds a word; the open is timed on its own.

    bench/python_lookup.py [--build-dir build-bench] [--runs 5]

The build directory must hold a Release build with the benchmarks on
(bench/tool_lookup.sh makes one)."""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best(runs, call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    os.environ["SYNODICT_LIBRARY"] = os.path.join(build, "libsynodict.so.1")
    sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
    import synodict

    with tempfile.TemporaryDirectory() as work:
        source, queries = os.path.join(work, "s.txt"), os.path.join(work, "q.txt")
        subprocess.run([os.path.join(build, "bench", "synodict_make_corpus"),
                        "--lines", "65535", "--prefixes", "6000", "--charset", "gbk",
                        "--queries", "100000", source, queries],
                       check=True, stdout=subprocess.DEVNULL)
        kinds = {}
        with open(queries, "rb") as f:
            for line in f:
                kind, _, word = line.rstrip(b"\n").partition(b"\t")
                kinds.setdefault(kind, []).append(word)
        words = (kinds[b"present"][:100000] + kinds[b"absent-word"][:50000]
                 + kinds[b"absent-prefix"][:50000])
        random.Random(1).shuffle(words)
        dictionary = os.path.join(work, "bench.dict")
        # The corpus is GBK bytes: built as bytes, as createSynoDictAPI builds it.
        synodict.build(source, dictionary, encoding="none")

        opened = best(args.runs, lambda: synodict.Dictionary(dictionary).close())
        print("open                      %8.1f ms" % (opened * 1e3))
        with synodict.Dictionary(dictionary) as d:
            many = best(args.runs, lambda: d.lookup_many(words))
            print("Dictionary.lookup_many    %8.3f us/word  (%d words)"
                  % (many * 1e6 / len(words), len(words)))
            one = best(args.runs, lambda: [d.lookup(w) for w in words])
            print("Dictionary.lookup         %8.3f us/word" % (one * 1e6 / len(words)))
        sample = words[:20000]
        per_call = best(max(1, args.runs // 2),
                        lambda: [synodict.lookup(dictionary, w) for w in sample])
        print("synodict.lookup per call  %8.3f us/word  (%d words)"
              % (per_call * 1e6 / len(sample), len(sample)))


if __name__ == "__main__":
    main()
