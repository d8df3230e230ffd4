#!/usr/bin/env bash
# Fuzzes each target for a bounded time (SYNODICT_FUZZ_SECONDS, 120 by
# default; fuzz_formats, pure functions over short texts that cover their
# paths within seconds, a quarter of it) in a clang build with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from a fresh copy of the committed
# seeds, with the separators' dictionary (fuzz/separators.dict); fuzz_lookup
# and fuzz_reader also mutate their files as postings and lines
# (fuzz/dictionary_mutator.cc). A crash, leak or sanitizer report fails the
# step, and every input that caused one is printed in hex.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${SYNODICT_FUZZ_SECONDS:-120}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DSYNODICT_FUZZ=ON \
  -DSYNODICT_BUILD_TESTS=OFF -DSYNODICT_BUILD_TOOLS=OFF -DSYNODICT_BUILD_BENCHMARKS=OFF
cmake --build "$dir" -j "$(nproc)" --target all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in $(cd fuzz && ls fuzz_*.cc | sed "s/^fuzz_//; s/\.cc$//"); do
  corpus=$work/$target/corpus
  artifacts=$work/$target/artifacts
  log=$work/$target.log
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/$target/* "$corpus/"
  limit=$seconds
  [ "$target" = formats ] && limit=$(( (seconds + 3) / 4 ))
  echo "-- fuzz_$target for ${limit}s"
  if ! "$dir/fuzz/fuzz_$target" -max_total_time="$limit" -timeout=25 \
      -dict=fuzz/separators.dict -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" >"$log" 2>&1; then
    failed=1
    tail -n 80 "$log"
  fi
  grep -E '^(Done|stat::)' "$log" || true
  for input in "$artifacts"/*; do
    [ -e "$input" ] || continue
    failed=1
    echo "-- input that failed fuzz_$target: $(basename "$input")"
    od -A x -t x1z -v "$input" | head -n 256
  done
done
exit "$failed"
