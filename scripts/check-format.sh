#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from the layout .clang-format
# describes, naming each line that does; fix with clang-format -i FILE (or
# git clang-format for the lines you changed).
# Usage: check-format.sh [source directory]   (default: the repository holding this script)
# KESTROVA_CHECK_JOBS sets the clang-format processes (default: the cores).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
jobs=${KESTROVA_CHECK_JOBS:-$(nproc)}
clang_format=${CLANG_FORMAT:-clang-format}
# Batches of 40 files keep every process busy without a process per file.
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r -P "$jobs" -n 40 "$clang_format" --dry-run -Werror
