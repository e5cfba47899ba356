#!/usr/bin/env bash
# Builds and runs the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (into build-asan) and under ThreadSanitizer (into
# build-tsan), each through scripts/test.sh; both run even when the first fails.
# They compile file by file (no unity batches), so that every source is also
# compiled on its own: a batch hides an include that a source lacks.
# Usage: scripts/sanitizers.sh [asan] [tsan]   (default: both)
# KESTROVA_CMAKE_ARGS and KESTROVA_CTEST_ARGS pass on to scripts/test.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(asan tsan)
failed=()
for suite in "${suites[@]}"; do
  case $suite in
    asan) option="-DKESTROVA_ASAN=ON -DKESTROVA_UNITY_BUILD=OFF" ;;
    tsan) option="-DKESTROVA_TSAN=ON -DKESTROVA_UNITY_BUILD=OFF" ;;
    *) echo "unknown suite '$suite' (asan or tsan)" >&2; exit 64 ;;
  esac
  echo "== $suite suite (build-$suite)"
  start=$SECONDS
  if ! KESTROVA_CMAKE_ARGS="$option ${KESTROVA_CMAKE_ARGS:-}" scripts/test.sh "build-$suite"; then
    failed+=("$suite")
  fi
  echo "== $suite suite took $((SECONDS - start)) s"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
