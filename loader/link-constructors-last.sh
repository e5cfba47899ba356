#!/bin/sh
# Runs the loader's link command (the arguments after the first) with the
# library constructors' archive (the first argument) linked whole after every
# library: initialisers run in link order, so the constructors then run after
# the static objects of all the code they use.
archive=$1
shift
exec "$@" -Wl,--whole-archive "$archive" -Wl,--no-whole-archive
