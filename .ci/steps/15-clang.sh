#!/usr/bin/env bash
# The whole build and every test with clang, beside the GCC build of the
# README command.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-clang
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
