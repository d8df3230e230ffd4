#!/usr/bin/env bash
# Every test, the concurrency stress among them, the tool's end-to-end tests
# and the Python module's (python with the sanitizer's runtime preloaded) in
# a ThreadSanitizer build.
# ASLR is switched off for the run: with the high mmap randomisation of
# recent kernels the sanitizer's fixed memory layout can fail to map.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build-tsan
cmake -S . -B "$dir" -DSYNODICT_SANITIZE=thread
cmake --build "$dir" -j "$(nproc)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
