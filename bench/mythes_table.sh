#!/usr/bin/env bash
# What --format mythes makes of every thesaurus in a directory (Debian's
# mythes-* packages install theirs in /usr/share/mythes): one row per file,
# the names that link to it beside it, as a Markdown table.
#
#   bench/mythes_table.sh [DRIVER [DIRECTORY]]
#
# DRIVER is synodict_format_table (build with -DSYNODICT_BUILD_BENCHMARKS=ON;
# default build-bench/bench/synodict_format_table).
set -euo pipefail

driver=${1:-build-bench/bench/synodict_format_table}
dir=${2:-/usr/share/mythes}

declare -A aliases
files=()
for f in "$dir"/th_*.dat "$dir"/thes_*.dat; do
  [ -e "$f" ] || continue
  real=$(readlink -f "$f")
  if [ -z "${aliases[$real]+x}" ]; then
    files+=("$real")
    aliases[$real]=""
  fi
  [ "$f" = "$real" ] || aliases[$real]+="$(basename "$f" .dat) "
done

echo "| file | also as | encoding | entries | groups | words kept | antonyms | generic terms | related terms | bad words | unknown markers | labels stripped | faults by kind | ms |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|"
for real in "${files[@]}"; do
  also=$(echo "${aliases[$real]}" | wc -w)
  if [ "$also" -gt 3 ]; then
    also="$(echo "${aliases[$real]}" | cut -d' ' -f1-2) and $((also - 2)) more"
  else
    also=${aliases[$real]% }
  fi
  "$driver" "$real" | tail -n +2 | awk -F'\t' -v also="$also" \
    'BEGIN { OFS = " | " } { $1 = $1 " | " also; print "| " $0 " |" }'
done
