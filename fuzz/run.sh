#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan, and
# runs each for a while (default 60 s) from its seeds in fuzz/corpus/<Name>/:
#   fuzz/run.sh [seconds] [target name filter]
# KESTROVA_BUILD_JOBS limits the parallel build. New inputs go to
# build-fuzz/corpus/<program>/; a finding stops that target, is kept in
# build-fuzz/findings/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}
build=build-fuzz

scripts/install-dependencies.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVA_FUZZERS=ON -DKESTROVA_TESTS=OFF -DKESTROVA_BENCHMARKS=OFF -DKESTROVA_ASAN=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link

# The targets to build and run: fuzz/<library>/<Name>.cpp is fuzz_<Name>.
targets=()
for source in fuzz/*/*.cpp; do
  name=fuzz_$(basename "$source" .cpp)
  [[ "$source" == fuzz/support/* ]] && continue
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  targets+=("$name")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz target matches '$filter'" >&2
  exit 2
fi
if [ -z "$filter" ]; then
  cmake --build "$build" --target fuzzers --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}"
else
  cmake --build "$build" --target "${targets[@]}" --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}"
fi

status=0
for name in "${targets[@]}"; do
  target="$build/fuzz/$name"
  if [ ! -x "$target" ]; then
    echo "== $name: not built (its library is not part of this build)"
    continue
  fi
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/findings"
  # A finding lands beside the build, not in the working directory.
  artifacts=-artifact_prefix="$build/findings/$name-"
  seeds="fuzz/corpus/${name#fuzz_}"
  echo "== $name (${seconds}s)"
  if [ -d "$seeds" ]; then
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$artifacts" "$corpus" "$seeds" || status=1
  else
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$artifacts" "$corpus" || status=1
  fi
done
exit $status
