#!/usr/bin/env bash
# The demo: installs what building and running it needs (no test tools),
# builds the agent's home (technology loader, loader and agent add-ons for
# the node that runs it, the preload) in <build directory>/home and the test
# monitoring server, runs the demo application with the agent against that
# server and prints what arrived: traced requests across two tiers, runtime
# metrics, an injected page and its beacon. Everything it starts is stopped
# again.
# Usage: scripts/demo.sh [--beacon] [build directory]   (default: build-demo)
#   --beacon: only the injected page and its beacon.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/demo.sh [--beacon] [build directory]   (default build directory: build-demo)" >&2
}

demo_args=()
build_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --beacon) demo_args+=(--beacon) ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "scripts/demo.sh: unknown option $1" >&2; usage; exit 2 ;;
    *)
      if [ -n "$build_dir" ]; then usage; exit 2; fi
      build_dir=$1
      ;;
  esac
  shift
done
build_dir=${build_dir:-build-demo}

scripts/install-dependencies.sh --demo
# A new build directory gets neither tests nor benchmarks nor the lock
# check (clang is a test tool, not installed above), no debug information,
# and compiles the libraries in unity batches (the add-on and the test server
# link them whole); one that exists keeps its settings (a full build already
# has the test server).
settings=(-DKESTROVA_TEST_SERVER=ON)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  settings+=(-DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCHMARKS=OFF
    -DKESTROVA_THREAD_SAFETY_CHECK=OFF -DKESTROVA_UNITY_BUILD=ON)
fi
# The add-ons are built for the node that runs the demo: against the headers
# beside it (include/node next to its bin/), where it has them.
node_headers=$(node -p "require('path').resolve(process.execPath, '../../include/node')")
if [ -f "$node_headers/node_version.h" ]; then
  settings+=("-DKESTROVA_NODE_INCLUDE_DIR=$node_headers")
fi
cmake -S . -B "$build_dir" -G Ninja "${settings[@]}" ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrova_home kestrova-test-server
node nodejs/demo/run.js "$build_dir" "${demo_args[@]+"${demo_args[@]}"}"
