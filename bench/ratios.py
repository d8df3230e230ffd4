#!/usr/bin/env python3
"""Reads the JSON of one synodict_bench run and prints the README's tables
and bench/README.md's table of targets.

    python3 bench/ratios.py bench.json [--check] [--data build.dat]
                            [--words words.dat] [--tool US_PER_WORD]
                            [--sqlite fts5.json]

Every figure is the median of the run's repetitions (run the benchmark with
--benchmark_repetitions=5 --benchmark_report_aggregates_only=true). Each
target is a ratio of two figures from the same run, so the machine's speed
cancels out. --data writes build times against source size and --words the
cost per word of each way to look words up, for bench/chart.sh; --tool adds
the tool's batch figure (microseconds a word, from bench/tool_lookup.sh);
--sqlite reads synodict_fts5_bench's BM_ConnectionMemory from its own run.
A run of the stored answer index's benchmarks alone (BM_Index*, from
index_bench.cc) prints their tables and targets alone.
Exits 0 once the tables are printed, missed targets or not; with --check it
exits 1 when a target is missed.
"""
import argparse
import json
import re
import sys

KINDS = {0: "word present", 1: "absent word, present prefix", 2: "absent prefix"}
# What the handle may hold beyond three times the file: the last huge page
# of its block, the prefix bitmap, the path.
HELD_FIXED_BYTES = 4 << 20


def medians(run):
    """{benchmark name: its median aggregate} (or the plain run when the
    benchmark ran without repetitions), and the number of repetitions."""
    found = {}
    repetitions = set()
    for b in run["benchmarks"]:
        if b.get("error_occurred"):
            continue  # skipped: no figures
        name = re.sub(r"/iterations:\d+|/real_time", "", b["run_name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                found[name] = b
                repetitions.add(b.get("repetitions", 0))
        else:
            found.setdefault(name, b)
    return found, repetitions


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale


def ms(b):
    return ns(b) / 1e6


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def print_targets(targets):
    """The targets table; returns how many were missed."""
    print("| Target | Measured | Limit | |")
    print("|---|---:|---:|---|")
    missed = 0
    for label, value, limit, unit in targets:
        ok = value <= limit
        missed += not ok
        fmt = "{:.3f}" if unit == "x" and limit < 0.1 else "{:.2f}" if unit == "x" else "{:.1f}"
        print(f"| {label} | {fmt.format(value)} {unit} | {fmt.format(limit)} {unit} | "
              f"{'met' if ok else 'MISSED'} |")
    print()
    return missed


INDEX_SETS = {0: "benchmark source (GBK)", 1: "its UTF-8 twin", 2: "MyThes English"}
MEMORY_MODES = {0: "index, mapped", 1: "index, SYNODICT_OPEN_COPY", 2: "no index"}
# What one process may add of its own for a mapped dictionary.
OWN_LIMIT_KIB = 256


def index_tables(m, sqlite):
    """The stored answer index's tables (index_bench.cc; BM_ConnectionMemory
    of synodict_fts5_bench in `sqlite`); returns their targets."""
    targets = []
    if not any(name.startswith("BM_Index") for name in m):
        return targets

    # The larger scale of the run: 8, or what SYNODICT_INDEX_BENCH_SCALE set.
    scales = {int(g.group(1)) for g in (re.match(r"BM_Index\w*/.*/scale:(\d+)", n) for n in m)
              if g}
    big = max(scales) if scales else 8

    def open_of(s, scale, index, copy=0):
        return m.get(f"BM_IndexOpen/set:{s}/scale:{scale}/index:{index}/copy:{copy}")

    def floor_of(s, scale, index):
        return m.get(f"BM_IndexOpenFloor/set:{s}/scale:{scale}/index:{index}")

    print("| Opening | File, no index | File, index | Open, no index | Open, index "
          "| Open, index, copied | Reading the indexed file | Index / reading |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for s, label in INDEX_SETS.items():
        for scale in (1, big):
            plain, indexed = open_of(s, scale, 0), open_of(s, scale, 1)
            copied, floor = open_of(s, scale, 1, 1), floor_of(s, scale, 1)
            if not (plain and indexed and copied and floor):
                continue
            print(f"| {label}, {scale} x | {plain['dict_bytes'] / 2**20:.1f} MiB | "
                  f"{indexed['dict_bytes'] / 2**20:.1f} MiB | {ms(plain):.2f} ms | "
                  f"{ms(indexed):.3f} ms | {ms(copied):.2f} ms | {ms(floor):.2f} ms | "
                  f"{ms(indexed) / ms(floor):.3f} x |")
            targets.append((f"open with the index / reading the file whole ({label}, {scale} x)",
                            ms(indexed) / ms(floor), 2.0, "x"))
    print()
    for s, label in INDEX_SETS.items():
        one, eight = open_of(s, 1, 1), open_of(s, big, 1)
        if one and eight:
            per_byte = (ms(eight) / eight["dict_bytes"]) / (ms(one) / one["dict_bytes"])
            targets.append((f"open with the index, per byte, {big} x / 1 x ({label})", per_byte,
                            1.1, "x"))
    for s, label in INDEX_SETS.items():
        one, eight = open_of(s, 1, 0), open_of(s, big, 0)
        if one and eight:
            # Linear in the file: at most 1.1 times the file's growth.
            targets.append((f"open without the index, {big} x / 1 x ({label})",
                            ms(eight) / ms(one), 1.1 * big, "x"))

    rows = []
    for s in (0, 1):
        for scale in (1, big):
            for kind, kind_label in KINDS.items():
                h = m.get(f"BM_IndexLookup/set:{s}/scale:{scale}/index:1/kind:{kind}")
                p = m.get(f"BM_IndexLookup/set:{s}/scale:{scale}/index:0/kind:{kind}")
                c = m.get(f"BM_IndexCdbLookup/set:{s}/scale:{scale}/kind:{kind}")
                u = m.get(f"BM_IndexMapLookup/set:{s}/scale:{scale}/kind:{kind}")
                if h and p and c and u:
                    rows.append((s, scale, kind, kind_label, ns(h), ns(p), ns(c), ns(u)))
    if rows:
        print("| Lookup | Handle, index | Handle, no index | Constant database "
              "| std::unordered_map | Index / database |")
        print("|---|---:|---:|---:|---:|---:|")
        for s, scale, kind, kind_label, h, p, c, u in rows:
            print(f"| {INDEX_SETS[s]}, {scale} x, {kind_label} | {h:.1f} ns | {p:.1f} ns | "
                  f"{c:.1f} ns | {u:.1f} ns | {h / c:.2f} x |")
        print()
        limits = {0: 1.0, 1: 0.5}
        for s, scale, kind, kind_label, h, p, c, u in rows:
            if kind in limits:
                targets.append((f"handle with the index / constant database, {kind_label} "
                                f"({INDEX_SETS[s]}, {scale} x)", h / c, limits[kind], "x"))

    builds = []
    for s, label in INDEX_SETS.items():
        plain = m.get(f"BM_IndexBuild/set:{s}/index:0")
        indexed = m.get(f"BM_IndexBuild/set:{s}/index:1")
        if plain and indexed:
            builds.append((s, label, plain, indexed))
    if builds:
        print("| Build | No index | Index | Index / none | File, no index | File, index "
              "| Index / none |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for s, label, plain, indexed in builds:
            print(f"| {label} | {ms(plain):.1f} ms | {ms(indexed):.1f} ms | "
                  f"{ms(indexed) / ms(plain):.2f} x | {plain['dict_bytes'] / 2**20:.2f} MiB | "
                  f"{indexed['dict_bytes'] / 2**20:.2f} MiB | "
                  f"{indexed['dict_bytes'] / plain['dict_bytes']:.2f} x |")
            if s in (0, 2):
                targets.append((f"build with the index / without ({label})",
                                ms(indexed) / ms(plain), 2.5, "x"))
            if s == 0:
                targets.append((f"file with the index / without ({label})",
                                indexed["dict_bytes"] / plain["dict_bytes"], 3.0, "x"))
        print()

    memory = []
    for s, label in INDEX_SETS.items():
        for scale in (1, big):
            for mode, mode_label in MEMORY_MODES.items():
                b = m.get(f"BM_IndexSharedMemory/set:{s}/mode:{mode}/scale:{scale}")
                if b:
                    memory.append((s, f"{label}, {scale} x", mode, mode_label, b, scale))
    if memory:
        print("| 8 processes at once, each | File | Own, largest | Own, mean | File resident "
              "| File Pss | File shared |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for s, label, mode, mode_label, b, scale in memory:
            print(f"| {label}, {mode_label} | {b['dict_bytes'] / 2**20:.1f} MiB | "
                  f"{b['own_kib_max']:,.0f} KiB | {b['own_kib']:,.0f} KiB | "
                  f"{b['file_rss_kib']:,.0f} KiB | {b['file_pss_kib']:,.0f} KiB | "
                  f"{b['file_shared_kib']:,.0f} KiB |")
            if mode == 0 and s in (0, 2) and scale == 1:
                targets.append((f"own memory of one of 8 processes holding the index ({label})",
                                b["own_kib_max"], OWN_LIMIT_KIB, "KiB"))
        print()

    if sqlite:
        tables = {0: "unicode61 alone", 1: "synodict, index", 2: "synodict, no index"}
        rows = [(t, label, sqlite.get(f"BM_ConnectionMemory/table:{t}"))
                for t, label in tables.items()]
        rows = [row for row in rows if row[2]]
        if rows:
            print("| SQLite connection (20 in one process) | Dictionary | First | Each further |")
            print("|---|---:|---:|---:|")
            for t, label, b in rows:
                size = f"{b['dict_bytes'] / 2**20:.1f} MiB" if b["dict_bytes"] else ""
                print(f"| {label} | {size} | {b['first_kib']:,.0f} KiB | "
                      f"{b['per_connection_kib']:,.0f} KiB |")
            print()
            plain = sqlite.get("BM_ConnectionMemory/table:0")
            indexed = sqlite.get("BM_ConnectionMemory/table:1")
            if plain and indexed:
                targets.append(("SQLite: what a connection adds over unicode61 alone, "
                                "with the index",
                                indexed["per_connection_kib"] - plain["per_connection_kib"],
                                OWN_LIMIT_KIB, "KiB"))
    return targets


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("json")
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    parser.add_argument("--data", help="write build time against source size here")
    parser.add_argument("--words", help="write the cost per word of each lookup here")
    parser.add_argument("--tool", type=float, help="the tool's batch lookup, us a word")
    parser.add_argument("--sqlite", help="JSON of synodict_fts5_bench with BM_ConnectionMemory")
    args = parser.parse_args(argv[1:])
    with open(args.json) as f:
        run = json.load(f)
    m, repetitions = medians(run)

    def build(lines, prefixes, floor=False):
        kind = "BM_BuildFloor" if floor else "BM_Build"
        return m[f"{kind}/lines:{lines}/prefixes:{prefixes}"]

    def get(name):
        return m.get(name)

    ctx = run["context"]
    if repetitions == {0} or not repetitions:
        reps = "single runs (no repetitions)"
    elif len(repetitions) == 1:
        reps = f"medians of {repetitions.pop()} repetitions"
    else:
        reps = f"medians of {min(repetitions)} to {max(repetitions)} repetitions"
    print(f"Machine: {cpu_model()}, {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, "
          f"benchmark run {ctx['date']}; {reps}, wall-clock time.")
    print()
    sqlite = None
    if args.sqlite:
        with open(args.sqlite) as f:
            sqlite, _ = medians(json.load(f))
    index_targets = index_tables(m, sqlite)
    if "BM_LookupFloor" not in m:
        missed = print_targets(index_targets)
        return 1 if args.check and missed else 0

    print("| Build (GBK source) | Source | Build | MB/s | I/O floor | Build / floor |")
    print("|---|---:|---:|---:|---:|---:|")
    for lines in (1000, 8000, 65535):
        for prefixes in (60, 600, 6000):
            b, f = build(lines, prefixes), build(lines, prefixes, True)
            size = b["source_bytes"]
            print(f"| {lines:,} lines, {prefixes:,} prefixes | {size / 1e6:.2f} MB | "
                  f"{ms(b):.2f} ms | {size / 1e6 / (ms(b) / 1e3):.0f} | {ms(f):.2f} ms | "
                  f"{ms(b) / ms(f):.1f} x |")
    print()

    floor_us = ns(m["BM_LookupFloor"]) / 1e3
    print("| lookupSynoDictAPI (65,535 lines, 6,000 prefixes) | GBK | / I/O floor | UTF-8 twin |")
    print("|---|---:|---:|---:|")
    for kind, label in KINDS.items():
        t = ns(m[f"BM_Lookup/kind:{kind}"]) / 1e3
        u = get(f"BM_LookupUtf8/kind:{kind}")
        twin = f"{ns(u) / 1e3:.1f} us" if u else "not run"
        print(f"| {label} | {t:.1f} us | {t / floor_us:.2f} x | {twin} |")
    print(f"| I/O floor (access, open, 3 preads, close) | {floor_us:.1f} us | 1 | |")
    print()

    handle_rows = []
    for twin, suffix in (("GBK", ""), ("UTF-8 twin", "Utf8")):
        for kind, label in KINDS.items():
            h = get(f"BM_HandleLookup{suffix}/kind:{kind}")
            c = get(f"BM_CdbLookup{suffix}/kind:{kind}")
            p = get(f"BM_Lookup{suffix}/kind:{kind}")
            if h and c and p:
                handle_rows.append((twin, kind, label, ns(h), ns(c), ns(p)))
    if handle_rows:
        print("| Reader handle | Handle | Constant database | Handle / database | "
              "lookupSynoDictAPI / handle |")
        print("|---|---:|---:|---:|---:|")
        for twin, kind, label, h, c, p in handle_rows:
            print(f"| {twin}, {label} | {h:.1f} ns | {c:.1f} ns | {h / c:.2f} x | {p / h:,.0f} x |")
        batch = get("BM_HandleBatch")
        if batch:
            print(f"| GBK, batch call (half present) | {ns(batch) / batch['words']:.1f} ns a word "
                  "| | | |")
        print()

    opened = get("BM_HandleOpen")
    if opened:
        b = build(65535, 6000)
        file_bytes = opened["dict_bytes"]
        print("| Opening the 65,535-line dictionary | |")
        print("|---|---:|")
        print(f"| openSynoDictAPI | {ms(opened):.1f} ms ({ms(opened) / ms(b):.1f} x the build) |")
        print(f"| createSynoDictAPI of its source | {ms(b):.1f} ms |")
        print(f"| held by the handle | {opened['held_bytes'] / 2**20:.1f} MiB "
              f"({opened['held_bytes'] / file_bytes:.2f} x the file) |")
        print(f"| most resident during the open | {opened['peak_bytes'] / 2**20:.1f} MiB |")
        print(f"| the file | {file_bytes / 2**20:.1f} MiB |")
        print()

    # The open of a file without a stored answer index, from the benchmark
    # source and from one eight times its lines: every answer is worked
    # out at open, which must take time in proportion to the file.
    scaled = []
    for modes, label in ((0, "default answers"), (2, "unique answers")):
        one = get(f"BM_HandleOpenScaled/scale:1/modes:{modes}")
        eight = get(f"BM_HandleOpenScaled/scale:8/modes:{modes}")
        if one and eight:
            scaled.append((label, one, eight))
    if scaled:
        print("| Opening without a stored index | 1 x the source | 8 x | 8 x / 1 x | "
              "file 8 x / 1 x |")
        print("|---|---:|---:|---:|---:|")
        for label, one, eight in scaled:
            print(f"| {label} | {ms(one):.1f} ms | {ms(eight):.1f} ms | "
                  f"{ms(eight) / ms(one):.2f} x | {eight['dict_bytes'] / one['dict_bytes']:.2f} x |")
        print()

    heap = m["BM_BuildPeakHeap"]
    targets = [
        ("build 65,535 lines / its I/O floor",
         ms(build(65535, 6000)) / ms(build(65535, 6000, True)), 4.0, "x"),
    ]
    for prefixes in (60, 600, 6000):
        targets.append((f"build 65,535 / 8,000 lines ({prefixes:,} prefixes)",
                        ms(build(65535, prefixes)) / ms(build(8000, prefixes)), 9.0, "x"))
    for lines in (1000, 8000, 65535):
        targets.append((f"build 6,000 / 60 prefixes ({lines:,} lines)",
                        ms(build(lines, 6000)) / ms(build(lines, 60)), 1.3, "x"))
    targets += [
        ("lookup, word present / I/O floor", ns(m["BM_Lookup/kind:0"]) / 1e3 / floor_us, 1.5, "x"),
        ("lookup, absent prefix / I/O floor", ns(m["BM_Lookup/kind:2"]) / 1e3 / floor_us, 1.2,
         "x"),
        ("peak heap of the largest build", heap["peak_heap_bytes"] / 2**20,
         heap["heap_bound_bytes"] / 2**20, "MiB"),
    ]
    limits = {0: 1.0, 1: 0.5, 2: 0.5}
    for twin, kind, label, h, c, p in handle_rows:
        targets.append((f"handle / constant database, {label} ({twin})", h / c, limits[kind], "x"))
    for twin, kind, label, h, c, p in handle_rows:
        # At least 40 times faster: the handle's time at most 1/40 of the call's.
        targets.append((f"handle / lookupSynoDictAPI, {label} ({twin})", h / p, 1 / 40, "x"))
    if opened:
        targets.append(("open / build of the same source", ms(opened) / ms(build(65535, 6000)),
                        2.0, "x"))
        targets.append(("memory held by a handle", opened["held_bytes"] / 2**20,
                        (3 * opened["dict_bytes"] + HELD_FIXED_BYTES) / 2**20, "MiB"))
    for label, one, eight in scaled:
        targets.append((f"open without a stored index, 8 x / 1 x the source ({label})",
                        ms(eight) / ms(one), 8.8, "x"))
    convert = get("BM_FormatsConvertMythes")
    for name, how in (("BM_FormatsBuildConverted", "in memory"),
                      ("BM_FormatsBuildCallConverted", "the build call")):
        lines = get(name)
        if convert and lines:
            # A build from MyThes converts, then builds what the conversion gave.
            targets.append((f"build from MyThes / of its groups in line format ({how})",
                            (ms(convert) + ms(lines)) / ms(lines), 2.0, "x"))
    # The phrase rules against the UTF-8 rules on the same text, and a
    # folding handle's ASCII lookups against plain ones.
    for prefixes in (60, 600, 6000):
        phrases = m.get(f"BM_ExtPrepareWrite/prefixes:{prefixes}/variant:2")
        utf8 = m.get(f"BM_ExtPrepareWrite/prefixes:{prefixes}/variant:1")
        if phrases and utf8:
            targets.append((f"phrase-rule build / UTF-8 build ({prefixes:,} prefixes)",
                            ms(phrases) / ms(utf8), 1.2, "x"))
    for words in (60000, 64):
        folded = m.get(f"BM_HandleLookupFolding/fold:1/words:{words}")
        plain = m.get(f"BM_HandleLookupFolding/fold:0/words:{words}")
        if folded and plain:
            targets.append((f"handle lookup of an ASCII word, folding / not ({words:,} words)",
                            ns(folded) / ns(plain), 1.2, "x"))
    default_modes = m.get("BM_HandleLookupModes/modes:0")
    if default_modes:
        for modes, label in ((2, "unique"), (3, "unique, every line")):
            timed = m.get(f"BM_HandleLookupModes/modes:{modes}")
            if timed:
                targets.append((f"handle, {label} answers / default answers, word present",
                                ns(timed) / ns(default_modes), 1.3, "x"))
    missed = print_targets(targets + index_targets)
    print(f"Peak heap bound: source {heap['source_bytes']:,.0f} B + postings "
          f"{heap['posting_bytes']:,.0f} B + 1 MiB. Memory bound: 3 x the file + "
          f"{HELD_FIXED_BYTES >> 20} MiB.")

    if args.data:
        with open(args.data, "w") as out:
            out.write("# source_MB build_ms floor_ms (600 prefixes)\n")
            rows = []
            for name, b in m.items():
                g = re.fullmatch(r"BM_Build/lines:(\d+)/prefixes:600", name)
                if g:
                    f = build(int(g.group(1)), 600, True)
                    rows.append((b["source_bytes"] / 1e6, ms(b), ms(f)))
            for row in sorted(rows):
                out.write("%.4f %.4f %.4f\n" % row)
    if args.words:
        # Half present, half absent, as the batch benchmark and the tool's run.
        def mix(prefix):
            a, w, p = (get(f"{prefix}/kind:{k}") for k in (0, 1, 2))
            return (ns(a) * 2 + ns(w) + ns(p)) / 4 if a and w and p else None
        rows = [("lookupSynoDictAPI", mix("BM_Lookup")), ("handle", mix("BM_HandleLookup")),
                ("constant database", mix("BM_CdbLookup"))]
        batch = get("BM_HandleBatch")
        if batch:
            rows.append(("batch call", ns(batch) / batch["words"]))
        if args.tool is not None:
            rows.append(("tool, batch", args.tool * 1e3))
        with open(args.words, "w") as out:
            out.write("# way ns_per_word (half present, half absent)\n")
            for label, value in rows:
                if value is not None:
                    out.write(f'"{label}" {value:.2f}\n')
    return 1 if args.check and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
