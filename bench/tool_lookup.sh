#!/usr/bin/env bash
# The tool's batch lookup end to end: 200,000 words (half present, half
# absent) from standard input, answers into a file and into a pipe, on the
# 65,535-line, 6,000-prefix benchmark dictionary. Prints the best of RUNS
# runs as microseconds a word, and the open alone.
#
#   bench/tool_lookup.sh [BUILD_DIR]   (default build-bench; built in Release)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-bench}
runs=${RUNS:-5}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSYNODICT_BUILD_BENCHMARKS=ON \
  -DSYNODICT_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j 8 --target synodict_cli synodict_make_corpus >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/bench/synodict_make_corpus" --lines 65535 --prefixes 6000 --charset gbk \
  --queries 100000 "$work/source.txt" "$work/queries.txt" >/dev/null
LC_ALL=C awk -F '\t' '
  $1 == "present" && p < 100000 { print $2; p++ }
  $1 == "absent-word" && w < 50000 { print $2; w++ }
  $1 == "absent-prefix" && a < 50000 { print $2; a++ }' "$work/queries.txt" |
  shuf --random-source=<(yes) >"$work/words.txt"
words=$(wc -l <"$work/words.txt")
# The corpus is GBK bytes: built as bytes, as createSynoDictAPI builds it.
"$dir/tools/synodict" build --encoding none "$work/source.txt" "$work/bench.dict" >/dev/null

best() {  # best wall time in seconds of `runs` runs of "$@"
  local best=
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    best=$(echo "$end - $start" | bc -l | awk -v b="$best" '{ if (b == "" || $1 < b) print $1; else print b }')
  done
  echo "$best"
}
to_file() { "$dir/tools/synodict" lookup "$work/bench.dict" <"$work/words.txt" >"$work/answers"; }
to_pipe() { "$dir/tools/synodict" lookup "$work/bench.dict" <"$work/words.txt" | cat >/dev/null; }
per_call() { "$dir/tools/synodict" lookup --no-check "$work/bench.dict" <"$work/words.txt" >/dev/null; }
# The open and its check alone (one word), the fixed part of the figures above.
open_only() { head -n 1 "$work/words.txt" | "$dir/tools/synodict" lookup "$work/bench.dict" >/dev/null; }
# Sixteen words of the command line, which a dictionary without a stored
# answer index answers call by call.
mapfile -t few < <(head -n 16 "$work/words.txt")
few_words() { "$dir/tools/synodict" lookup "$work/bench.dict" "${few[@]}" >/dev/null; }

for mode in to_file to_pipe per_call open_only few_words; do
  seconds=$(best "$mode")
  if [ "$mode" = open_only ] || [ "$mode" = few_words ]; then
    awk -v s="$seconds" -v m="$mode" -v n="$([ "$mode" = open_only ] && echo 1 || echo 16)" \
      'BEGIN { printf "%-9s %2d words       %.3f s\n", m, n, s }'
    continue
  fi
  awk -v s="$seconds" -v n="$words" -v m="$mode" \
    'BEGIN { printf "%-9s %d words  %.3f s  %.3f us/word\n", m, n, s, s * 1e6 / n }'
done
