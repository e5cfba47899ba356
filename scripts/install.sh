#!/usr/bin/env bash
# Installs the agent's home under a prefix: the technology loader, the loader
# and agent add-ons for every node line of nodejs/lines.txt (the system's
# node's against its headers, the others against the pinned npm packages'),
# the preload, the crash-dump program, the path files that name each line's
# agent add-on and the CA file (a link to the system's trust bundle). Builds
# them first (Release, no tests) in the build directory. Then, on any of
# those nodes:
#   KESTROVA_OPTIONS=... node --require <prefix>/nodejs/preload.js app.js
# Usage: scripts/install.sh <prefix> [build directory]   (default: build-install)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ] || [[ "$1" == -* ]]; then
  echo "usage: scripts/install.sh <prefix> [build directory]   (default build directory: build-install)" >&2
  exit 2
fi
prefix=$1
build_dir=${2:-build-install}

scripts/install-dependencies.sh --install
settings=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  settings+=(-DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCHMARKS=OFF
    -DKESTROVA_THREAD_SAFETY_CHECK=OFF -DKESTROVA_UNITY_BUILD=ON -DKESTROVA_NODE_LINES=all)
fi
cmake -S . -B "$build_dir" -G Ninja "${settings[@]}" ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrova_home
cmake --install "$build_dir" --prefix "$prefix" --component kestrova
# The agent's logs and files go to a storage directory of the user's, not
# into the install, and stay off the application's stderr.
echo "Installed in $prefix: start an application with"
echo "  KESTROVA_OPTIONS=server=https://...,tenant=...,tenanttoken=...,storage=$HOME/kestrova-storage,loglevelcon=none \\"
echo "    node --require $(realpath "$prefix")/nodejs/preload.js app.js"
