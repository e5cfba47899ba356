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

# The home is code that the traced processes' users run, root's for a service:
# nobody else may own or write the prefix or a folder above it (the sticky bit
# keeps others from renaming what they do not own in a folder above), or they
# could swap what is installed. Checked before anything is written.
me=$(id -u)
refuse() {
  echo "scripts/install.sh: $1 is $2: install the agent where only you or root may write" >&2
  exit 1
}
folder=$(realpath -m -- "$prefix")
while :; do
  if [ -L "$folder" ] || [ -e "$folder" ]; then
    folder=$(realpath -e -- "$folder") || refuse "$folder" "not reachable"
    [ -d "$folder" ] || refuse "$folder" "not a folder"
    read -r owner mode < <(stat -c '%u %a' -- "$folder")
    [ "$owner" = 0 ] || [ "$owner" = "$me" ] || refuse "$folder" "owned by another user"
    if (( 8#$mode & 8#022 )) && ! (( 8#$mode & 8#1000 )) ; then
      refuse "$folder" "writable by group or others"
    fi
  fi
  [ "$folder" = / ] && break
  folder=$(dirname -- "$folder")
done

scripts/install-dependencies.sh --install
settings=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  settings+=(-DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCHMARKS=OFF
    -DKESTROVA_THREAD_SAFETY_CHECK=OFF -DKESTROVA_UNITY_BUILD=ON -DKESTROVA_NODE_LINES=all)
fi
cmake -S . -B "$build_dir" -G Ninja "${settings[@]}" ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrova_home
# The home is the installing user's and writable by no one else, whatever the
# umask or an earlier install left (what else the prefix holds is left alone).
umask 022
cmake --install "$build_dir" --prefix "$prefix" --component kestrova
laid_out() {
  find "$prefix" -maxdepth 0 "$@"
  find "$prefix/agent" "$prefix/nodejs" "$@"
}
if [ "$me" = 0 ]; then laid_out -exec chown -h 0:0 {} +; fi
laid_out ! -type l -exec chmod go-w {} +
# The agent's logs and files go to a storage directory of the user's, not
# into the install, and stay off the application's stderr.
# $HOME stays for the shell of whoever runs the command to expand.
echo "Installed in $prefix: start an application with"
echo '  KESTROVA_OPTIONS="server=https://...,tenant=...,tenanttoken=...,storage=$HOME/kestrova-storage,loglevelcon=none" \'
echo "    node --require $(printf '%q' "$(realpath "$prefix")/nodejs/preload.js") app.js"
