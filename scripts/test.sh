#!/usr/bin/env bash
# Installs what is missing, configures, runs the source checks, builds
# everything and runs every other test.
# Usage: scripts/test.sh [build directory]   (default: build)
# Fails as well when the run leaves anything in /tmp: tests and benchmarks make
# their scratch through testsupport::ScratchDirectory (the fuzz targets through
# fuzz/support/ScratchDirectory.h, node tests through testing/node/scratch.js),
# which removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=$(nproc)

tmp_before=$(ls -A /tmp)
check_tmp() {
  local status=$? left
  left=$(LC_ALL=C comm -13 <(printf '%s\n' "$tmp_before" | LC_ALL=C sort) <(ls -A /tmp | LC_ALL=C sort))
  if [ -n "$left" ]; then
    echo "scripts/test.sh: left in /tmp since the run began (by a test, or by another program meanwhile):" >&2
    printf '%s\n' "$left" | sed 's|^|  /tmp/|' >&2
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap check_tmp EXIT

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
