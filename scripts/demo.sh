#!/usr/bin/env bash
# The demo: installs what is missing, builds the agent add-on and the test
# monitoring server, runs a small traced HTTP application against the server,
# sends it a few requests (one from a second traced tier) and prints what the
# server received; everything it starts is stopped again.
# Usage: scripts/demo.sh [build directory] [--beacon]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

scripts/install-dependencies.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrova_nodejs_addon kestrova-test-server
node nodejs/demo/run.js "$build_dir" "${@:2}"
