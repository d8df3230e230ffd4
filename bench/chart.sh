#!/usr/bin/env bash
# Draws the README's charts from the JSON of one benchmark run: build time
# against source size (our build and its I/O floor), and the cost of one
# word for each way to look words up (lookupSynoDictAPI, the reader handle,
# a constant database, the batch call, and the tool's batch mode when its
# figure from bench/tool_lookup.sh is given in microseconds a word):
#   bench/chart.sh bench.json bench/build_time.svg [bench/lookup_cost.svg [TOOL_US]]
# Needs gnuplot and python3.
set -euo pipefail
json=${1:?usage: bench/chart.sh BENCH.json BUILD.svg [LOOKUP.svg [TOOL_US]]}
svg=${2:?usage: bench/chart.sh BENCH.json BUILD.svg [LOOKUP.svg [TOOL_US]]}
lookup_svg=${3:-}
tool_us=${4:-}
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "chart.sh: gnuplot is missing; install it (Debian, Ubuntu: apt-get install gnuplot-nox)" >&2
  exit 2
fi
here=$(dirname "$0")
data=$(mktemp)
words=$(mktemp)
trap 'rm -f "$data" "$words"' EXIT
python3 "$here/ratios.py" "$json" --data "$data" --words "$words" \
  ${tool_us:+--tool "$tool_us"} >/dev/null

gnuplot <<EOF2
set terminal svg size 720,440 dynamic font "sans,13" background "white"
set output "$svg"
set title "Building a dictionary (GBK source, 600 prefixes)"
set xlabel "source size (MB)"
set ylabel "wall-clock time (ms)"
set logscale xy
set grid
set key top left
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "createSynoDictAPI", \
     "$data" using 1:3 with linespoints lw 2 pt 5 title "I/O floor: read the source, write the file"
EOF2
echo "wrote $svg"

if [ -n "$lookup_svg" ]; then
  gnuplot <<EOF2
set terminal svg size 720,440 dynamic font "sans,13" background "white"
set output "$lookup_svg"
set title "Cost of one word (65,535 lines, 6,000 prefixes; half present, half absent)"
set ylabel "wall-clock time a word (ns, log scale)"
set logscale y
set grid ytics
set style fill solid 0.8 border -1
set boxwidth 0.6
set yrange [1:*]
unset key
plot "$words" using 0:2:xtic(1) with boxes lc rgb "#4a7ebb", \
     "$words" using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,1 notitle
EOF2
  echo "wrote $lookup_svg"
fi
