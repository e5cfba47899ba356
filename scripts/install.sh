#!/usr/bin/env bash
# Installs the agent's home under a prefix: the technology loader, the loader
# and agent add-ons for every node line of nodejs/lines.txt (the system's
# node's against its headers, the others against the pinned npm packages'),
# the preload, the crash-dump program, the path files that name each line's
# agent add-on and the CA file (a link to the system's trust bundle). Builds
# them first (Release, no tests) in the build directory. Then, on any of
# those nodes:
#   KESTROVA_OPTIONS=... node --require <prefix>/nodejs/preload.js app.js
# Usage: scripts/install.sh <prefix> [build directory]
# The default build directory is the checkout's build-install where this user
# may write it, else one of this user's for this checkout below
# ~/.cache/kestrova (a checkout that root built in, say). The install changes nothing in the prefix but the home's
# own agent/ and nodejs/ folders: an existing prefix is judged, never changed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ] || [[ "$1" == -* ]]; then
  echo "usage: scripts/install.sh <prefix> [build directory]" >&2
  exit 2
fi
prefix=$1
build_dir=${2:-build-install}

# The home is code that the traced processes' users run, root's for a service.
# The one rule, as the agent's own check (shared/libutil/.../util/TrustedFile.h)
# and the preload state it: a part is root's or this user's, a folder, and
# neither group nor others may write it, a sticky one neither (others could
# add names to it); a folder above may be sticky instead, as the sticky bit
# keeps others from renaming what they do not own. The prefix is a part, the
# folders above it are folders above. Judged before anything is written.
me=$(id -u)
refuse() {
  echo "scripts/install.sh: $1 is $2: install the agent where only you or root may write" >&2
  exit 1
}
# why_untrusted <folder> <part|above>: why it is not trusted; nothing when it is.
why_untrusted() {
  local owner mode
  [ -d "$1" ] || { echo "not a folder"; return; }
  read -r owner mode < <(stat -L -c '%u %a' -- "$1")
  if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then
    echo "owned by another user"
  elif (( 8#$mode & 8#022 )) && ! { [ "$2" = above ] && (( 8#$mode & 8#1000 )); }; then
    echo "writable by group or others"
  fi
}
folder=$(realpath -m -- "$prefix")
part=part
while :; do
  if [ -L "$folder" ] || [ -e "$folder" ]; then
    folder=$(realpath -e -- "$folder") || refuse "$folder" "not reachable"
    why=$(why_untrusted "$folder" "$part")
    [ -z "$why" ] || refuse "$folder" "$why"
  fi
  [ "$folder" = / ] && break
  folder=$(dirname -- "$folder")
  part=above
done

if [ $# -lt 2 ] && { { [ -e "$build_dir" ] && [ ! -w "$build_dir" ]; } || { [ ! -e "$build_dir" ] && [ ! -w . ]; }; }; then
  build_dir=${XDG_CACHE_HOME:-$HOME/.cache}/kestrova/build-$(pwd -P | sha1sum | cut -c1-12)
  echo "scripts/install.sh: building in $build_dir, as build-install is not yours to write" \
    "(a build directory of yours may be named as the second argument)"
fi
scripts/install-dependencies.sh --install
settings=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  settings+=(-DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCHMARKS=OFF
    -DKESTROVA_THREAD_SAFETY_CHECK=OFF -DKESTROVA_UNITY_BUILD=ON -DKESTROVA_NODE_LINES=all)
fi
cmake -S . -B "$build_dir" -G Ninja "${settings[@]}" ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrova_home
# The home's own folders are the installing user's and writable by no one
# else, whatever the umask or an earlier install left; each file is renamed
# into place whole (cmake/KestrovaInstall.cmake).
umask 022
cmake --install "$build_dir" --prefix "$prefix" --component kestrova
laid_out() { find "$prefix/agent" "$prefix/nodejs" "$@"; }
if [ "$me" = 0 ]; then laid_out -exec chown -h 0:0 {} +; fi
laid_out ! -type l -exec chmod go-w {} +
# The agent's logs and files go to a storage directory of the user's, not
# into the install, and stay off the application's stderr.
# $HOME stays for the shell of whoever runs the command to expand.
echo "Installed in $prefix: start an application with"
echo '  KESTROVA_OPTIONS="server=https://...,tenant=...,tenanttoken=...,storage=$HOME/kestrova-storage,loglevelcon=none" \'
echo "    node --require $(printf '%q' "$(realpath "$prefix")/nodejs/preload.js") app.js"
