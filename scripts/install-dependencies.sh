#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; installs only
# what is missing and refreshes the package lists at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libapr1-dev libcurl4-openssl-dev libssl-dev libc-ares-dev
  libprotobuf-c-dev protobuf-c-compiler libprotobuf-dev protobuf-compiler
  zlib1g-dev libminizip-dev libexpat1-dev libyaml-dev libcjson-dev
  libunwind-dev libboost-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nodejs libnode-dev
  gzip zip unzip openssl binutils gdb valgrind python3
  clang
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# node and its headers may come from outside Debian (a nodesource build, say):
# accept them when present instead of forcing Debian's packages over them.
if command -v node >/dev/null 2>&1 && [ -f /usr/include/node/node.h ]; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|libnode-dev) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -eq 0 ]; then
  echo "dependencies: all present"
  exit 0
fi

echo "dependencies: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
