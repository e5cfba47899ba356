#!/usr/bin/env bash
# Installs what is missing, configures, runs the source checks, builds
# everything and runs every other test.
# Usage: scripts/test.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=$(nproc)

scripts/install-dependencies.sh
# Tests and benchmarks on, also in a directory the demo configured without them.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TESTS=ON -DKESTROVA_BENCHMARKS=ON \
  -DKESTROVA_WERROR=ON ${KESTROVA_CMAKE_ARGS:-}
# The checks that need nothing built (layout, naming, layers, condition texts
# and the test of these checks) first: a break fails in seconds, not after the
# build.
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600 -L '^check$'
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600 -LE '^check$' ${KESTROVA_CTEST_ARGS:-}
