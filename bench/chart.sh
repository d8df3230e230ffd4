#!/usr/bin/env bash
# Draws build time against source size, for our build and its I/O floor,
# from the JSON of one benchmark run:
#   bench/chart.sh bench.json bench/build_time.svg
# Needs gnuplot (Debian: gnuplot-nox) and python3.
set -euo pipefail
json=${1:?usage: bench/chart.sh BENCH.json OUT.svg}
svg=${2:?usage: bench/chart.sh BENCH.json OUT.svg}
here=$(dirname "$0")
data=$(mktemp)
trap 'rm -f "$data"' EXIT
python3 "$here/ratios.py" "$json" --data "$data" >/dev/null || true

gnuplot <<EOF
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
EOF
echo "wrote $svg"
