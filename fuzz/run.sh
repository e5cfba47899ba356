#!/usr/bin/env bash
# Builds every fuzz target with clang, AddressSanitizer and UBSan, and runs each
# for a while (default 60 s): fuzz/run.sh [seconds] [target name filter]
# KESTROVA_BUILD_JOBS limits the parallel build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVA_FUZZERS=ON -DKESTROVA_TESTS=OFF -DKESTROVA_BENCHMARKS=OFF -DKESTROVA_ASAN=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$build" --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}"
status=0
for target in "$build"/fuzz/fuzz_*; do
  name=$(basename "$target")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${name#fuzz_}"
  echo "== $name (${seconds}s)"
  if [ -d "$seeds" ]; then
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "$seeds" || status=1
  else
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" || status=1
  fi
done
exit $status
