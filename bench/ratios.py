#!/usr/bin/env python3
"""Reads the JSON of one synodict_bench run and prints the README's table.

    python3 bench/ratios.py bench.json [--data build.dat]

Every figure is the median of the run's repetitions (run the benchmark with
--benchmark_repetitions=5 --benchmark_report_aggregates_only=true). Each
target is a ratio of two figures from the same run, so the machine's speed
cancels out. --data also writes the build times against source size for
bench/chart.sh. Exits 1 when a target is missed.
"""
import json
import re
import sys


def medians(run):
    """{benchmark name: its median aggregate} (or the plain run when the
    benchmark ran without repetitions)."""
    found = {}
    for b in run["benchmarks"]:
        name = re.sub(r"/iterations:\d+|/real_time", "", b["run_name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                found[name] = b
        else:
            found.setdefault(name, b)
    return found


def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        run = json.load(f)
    m = medians(run)

    def build(lines, prefixes, floor=False):
        kind = "BM_BuildFloor" if floor else "BM_Build"
        return m[f"{kind}/lines:{lines}/prefixes:{prefixes}"]

    def lookup(kind):
        return m[f"BM_Lookup/kind:{kind}"]

    ctx = run["context"]
    print(f"Machine: {cpu_model()}, {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, "
          f"benchmark run {ctx['date']}; medians of "
          f"{ctx.get('repetitions', 'several')} repetitions, wall-clock time.")
    print()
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
    floor_us = ms(m["BM_LookupFloor"]) * 1e3
    print("| Lookup (65,535 lines, 6,000 prefixes) | Time | / I/O floor |")
    print("|---|---:|---:|")
    names = {0: "word present", 1: "absent word, present prefix", 2: "absent prefix"}
    for kind, label in names.items():
        t = ms(lookup(kind)) * 1e3
        print(f"| {label} | {t:.1f} us | {t / floor_us:.2f} x |")
    print(f"| I/O floor (access, open, 3 preads, close) | {floor_us:.1f} us | 1 |")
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
        ("lookup, word present / I/O floor", ms(lookup(0)) * 1e3 / floor_us, 1.5, "x"),
        ("lookup, absent prefix / I/O floor", ms(lookup(2)) * 1e3 / floor_us, 1.2, "x"),
        ("peak heap of the largest build", heap["peak_heap_bytes"] / 2**20,
         heap["heap_bound_bytes"] / 2**20, "MiB"),
    ]
    print("| Target | Measured | Limit | |")
    print("|---|---:|---:|---|")
    missed = 0
    for label, value, limit, unit in targets:
        ok = value <= limit
        missed += not ok
        fmt = "{:.2f}" if unit == "x" else "{:.1f}"
        print(f"| {label} | {fmt.format(value)} {unit} | {fmt.format(limit)} {unit} | "
              f"{'met' if ok else 'MISSED'} |")
    print()
    print(f"Peak heap bound: source {heap['source_bytes']:,.0f} B + postings "
          f"{heap['posting_bytes']:,.0f} B + 1 MiB.")

    if len(argv) >= 4 and argv[2] == "--data":
        with open(argv[3], "w") as out:
            out.write("# source_MB build_ms floor_ms (600 prefixes)\n")
            rows = []
            for name, b in m.items():
                g = re.fullmatch(r"BM_Build/lines:(\d+)/prefixes:600", name)
                if g:
                    f = build(int(g.group(1)), 600, True)
                    rows.append((b["source_bytes"] / 1e6, ms(b), ms(f)))
            for row in sorted(rows):
                out.write("%.4f %.4f %.4f\n" % row)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
