#!/usr/bin/env bash
# Installs what is missing, configures, runs the source checks, builds
# everything and runs every other test.
# Usage: scripts/test.sh [build directory]   (default: build)
# Fails as well, naming them, on what the run left in its own scratch folder
# (<build directory>/test-tmp, every test's TMPDIR, emptied as the run begins)
# and in /tmp: tests and benchmarks make their scratch through
# testsupport::ScratchDirectory (the fuzz targets through
# fuzz/support/ScratchDirectory.h, node tests through testing/node/scratch.js),
# which removes it (scripts/check-leftovers.py). Where the machine lets it
# make a mount namespace (as root), the run has a /tmp of its own
# (<build directory>/test-own-tmp bound over /tmp, the checkout and build
# folder bound at their paths in it when they lie below /tmp), which only the
# run sees: every name left there is the run's. Elsewhere (a shared /tmp,
# where other programs make files meanwhile) only the names the project makes
# count (holding "kestrova", or those of a fixed /tmp path in the checkout's
# files), and in a run that is not root only its user's. The tests run in a
# pid namespace of their own where one can be made (scripts/test-stage.py): a
# process still alive when they end is named, with its test, ended, and fails
# the run.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
build_dir=${1:-build}
jobs=$(nproc)

own_tmp=$(realpath -m "$build_dir/test-own-tmp")
if [ -z "${KESTROVA_OWN_TMP:-}" ] && mkdir -p "$own_tmp" &&
  unshare -m --propagation private mount --bind "$own_tmp" /tmp 2>/dev/null; then
  rm -rf "$own_tmp" && mkdir "$own_tmp" && chmod 1777 "$own_tmp"
  export KESTROVA_OWN_TMP=$own_tmp KESTROVA_OWN_TMP_BIND=1
  exec unshare -m --propagation private "$script" "$@"
fi
if [ -n "${KESTROVA_OWN_TMP_BIND:-}" ]; then
  unset KESTROVA_OWN_TMP_BIND
  # In the run's mount namespace: the checkout and the build folder keep their
  # paths below the bound folder (the build folder, inside the checkout, with
  # it), and the bound folder itself shows empty inside them, so that nothing
  # walking the checkout meets the checkout again below it.
  bound=
  for place in "$PWD" "$(realpath "$build_dir")"; do
    case $place/ in /tmp/*) ;; *) continue ;; esac
    if [ -n "$bound" ] && [ "${place#"$bound"/}" != "$place" ]; then continue; fi
    mkdir -p "$KESTROVA_OWN_TMP${place#/tmp}"
    mount --bind "$place" "$KESTROVA_OWN_TMP${place#/tmp}"
    bound=$place
  done
  if [ "${KESTROVA_OWN_TMP#/tmp/}" != "$KESTROVA_OWN_TMP" ]; then
    mount -t tmpfs -o ro,size=4k,mode=0555 none "$KESTROVA_OWN_TMP${KESTROVA_OWN_TMP#/tmp}"
  fi
  mount --rbind "$KESTROVA_OWN_TMP" /tmp
fi

tmp_before=$(ls -A /tmp)
# In a shared /tmp, a run that is not root makes no other user's files.
owner=
[ -n "${KESTROVA_OWN_TMP:-}" ] || [ "$(id -u)" -eq 0 ] || owner="--owner $(id -u)"
run_folder=$build_dir/test-tmp
check_leftovers() {
  local status=$?
  if ! printf '%s\n' "$tmp_before" | python3 scripts/check-leftovers.py --source . --run-folder "$run_folder" \
    ${KESTROVA_OWN_TMP:+--own-tmp} $owner >&2; then
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap check_leftovers EXIT
# The run's own folder starts empty (a run that failed may have left files).
rm -rf "$run_folder"

scripts/install-dependencies.sh
# Tests and benchmarks on, also in a directory the demo configured without them.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TESTS=ON -DKESTROVA_BENCHMARKS=ON \
  -DKESTROVA_WERROR=ON ${KESTROVA_CMAKE_ARGS:-}
# The checks that need nothing built (layout, naming, layers, condition texts
# and the test of these checks) first: a break fails in seconds, not after the
# build.
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600 -L '^check$'
cmake --build "$build_dir" --parallel "$jobs"
# (Where no pid namespace can be made, the tests run as they are.)
stage=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  stage=(unshare --pid --fork --kill-child --mount-proc python3 scripts/test-stage.py)
fi
"${stage[@]}" ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600 -LE '^check$' \
  ${KESTROVA_CTEST_ARGS:-}
