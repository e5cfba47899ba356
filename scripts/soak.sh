#!/usr/bin/env bash
# The agent's soak: ten minutes (or KESTROVA_SOAK_SECONDS) against a test
# server that flaps between up, stalled, 5xx and garbage. Not part of CI.
# Usage: scripts/soak.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
export KESTROVA_SOAK_SECONDS=${KESTROVA_SOAK_SECONDS:-600}

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTROVA_CMAKE_ARGS:-}
fi
cmake --build "$build_dir" --target kestrova_agent_slow_tests
# Run as CTest runs it, with the places it gives the test (build, source,
# fixtures, helpers, scratch folder), but without its time limit.
mapfile -t places < <(ctest --test-dir "$build_dir" -R '^AgentSoakTest[.]' --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"][:1]:
    for item in test.get("properties", []):
        if item["name"] == "ENVIRONMENT":
            print("\n".join(item["value"]))')
exec env "${places[@]}" "$build_dir/agent/kestrova_agent_slow_tests" --gtest_filter='AgentSoakTest.*'
