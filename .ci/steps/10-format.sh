#!/usr/bin/env bash
# Every C and C++ file as .clang-format lays it out.
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files '*.cc' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "format ok"
