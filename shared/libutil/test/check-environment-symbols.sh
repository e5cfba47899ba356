#!/bin/sh
# Fails when an object file other than the environment's own references the C
# library's environment functions: every read and change must go through
# util::environment.
status=0
for archive in "$@"; do
    nm -A --undefined-only "$archive" |
        grep -E '[[:space:]]U[[:space:]]+(getenv|secure_getenv|setenv|unsetenv|putenv|clearenv)(@.*)?$' |
        grep -v '/Environment\.cpp\.o:' && status=1
done
exit $status
