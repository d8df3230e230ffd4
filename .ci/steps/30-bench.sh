#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each once with a tiny minimum
# time, as a smoke test: a benchmark that fails or reports an error fails
# the step. Timings on a shared CI machine mean nothing and gate nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSYNODICT_BUILD_BENCHMARKS=ON \
  -DSYNODICT_BUILD_TESTS=OFF -DSYNODICT_BUILD_TOOLS=OFF
cmake --build "$dir" -j "$(nproc)" --target synodict_bench synodict_make_corpus

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/bench.json
# The stored answer index's benchmarks at 1 and 2 times their sources, not 8.
SYNODICT_INDEX_BENCH_SCALE=2 "$dir/bench/synodict_bench" --benchmark_min_time=0.01 \
  --benchmark_out="$out" --benchmark_out_format=json
# A benchmark that called SkipWithError still exits 0: look for it.
if grep -q '"error_occurred": true' "$out"; then
  echo "a benchmark reported an error" >&2
  exit 1
fi
python3 bench/ratios.py "$out" || true  # figures only, never a gate

# The generator's own command line, in every charset, with CR LF.
for charset in ascii gbk mixed; do
  "$dir/bench/synodict_make_corpus" --charset "$charset" --crlf --lines 200 --prefixes 100 \
    "$work/$charset.txt" "$work/$charset.queries"
done
