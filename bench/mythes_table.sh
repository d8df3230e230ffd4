#!/usr/bin/env bash
# What --format mythes makes of every thesaurus in a directory (Debian's
# mythes-* packages install theirs in /usr/share/mythes): one row per file,
# the names that link to it beside it, as a Markdown table; then each file
# built for real, `synodict build --format mythes FILE DICT` in one
# command, with its exit status, wall time, dictionary size and the tool's
# closing count of faults.
#
#   bench/mythes_table.sh [DRIVER [DIRECTORY]]
#
# DRIVER is synodict_format_table (build with -DSYNODICT_BUILD_BENCHMARKS=ON;
# default build-bench/bench/synodict_format_table). TOOL names the tool
# (default build-bench/tools/synodict); BUILD_FLAGS adds options to each
# build (--skip-bad-lines, while the scanner refuses a word holding a space).
set -euo pipefail

driver=${1:-build-bench/bench/synodict_format_table}
dir=${2:-/usr/share/mythes}
tool=${TOOL:-build-bench/tools/synodict}
read -r -a flags <<<"${BUILD_FLAGS:-}"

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

# The real builds, into a directory of our own that nothing else shares.
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
echo
echo "synodict build --format mythes ${flags[*]:-} FILE DICT"
echo
echo "| file | exit | build s | dictionary bytes | closing line |"
echo "|---|---:|---:|---:|---|"
failed=0
for real in "${files[@]}"; do
  name=$(basename "$real" .dat)
  dict="$work/$name.dict"
  start=$(date +%s.%N)
  status=0
  "$tool" build --format mythes --max-errors=0 "${flags[@]}" "$real" "$dict" \
    >"$work/out" 2>"$work/err" || status=$?
  end=$(date +%s.%N)
  bytes=$( [ -f "$dict" ] && stat -c %s "$dict" || echo "-")
  # The tool's last line on stderr: "FILE: N faults (none shown): 3 ...";
  # its path shortened to the file's name.
  closing=$(tail -n 1 "$work/err" | sed "s|^$real: ||; s/|/\\\\|/g")
  [ "$status" -eq 0 ] || failed=$((failed + 1))
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  printf '| %s | %d | %.2f | %s | %s |\n' "$name" "$status" "$seconds" "$bytes" "$closing"
  rm -f -- "$dict"
done
echo
echo "${#files[@]} files, $failed failed"
