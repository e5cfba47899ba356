#!/usr/bin/env python3
"""The first process of the test stage's pid namespace (scripts/test.sh):
runs the command (ctest), reaps every process orphaned into the namespace
meanwhile, and when the command returns names each process still alive (the
test that started it, from the KESTROVA_TEST_NAME its environment inherited,
and its command line), ends them all and fails.

Usage: unshare --pid --fork --mount-proc test-stage.py <command...>
Exits with the command's status, or 1 when it passed and a process was left.
"""
import os
import signal
import sys
import time


def read(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError:
        return b""


def described(pid):
    """(test, command line) of a live process of the namespace."""
    environment = read("/proc/%d/environ" % pid).split(b"\0")
    names = [entry[len(b"KESTROVA_TEST_NAME="):] for entry in environment if entry.startswith(b"KESTROVA_TEST_NAME=")]
    test = names[0].decode(errors="replace") if names else "(no test named in its environment)"
    command = b" ".join(read("/proc/%d/cmdline" % pid).rstrip(b"\0").split(b"\0")).decode(errors="replace")
    return test, command or "[%s]" % read("/proc/%d/comm" % pid).decode(errors="replace").strip()


def others():
    """The namespace's live processes other than this one (an ended one waits only to be reaped)."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            state = read("/proc/%s/stat" % name).rpartition(b")")[2].split()
            if state and state[0] != b"Z":
                found.append(int(name))
    return sorted(found)


def reap():
    """Reaps what has ended; False once no child is left."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = os.fork()
    if command == 0:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        try:
            os.execvp(sys.argv[1], sys.argv[1:])
        finally:
            os._exit(127)
    # As the namespace's first process, this one gets no signal it does not
    # handle: an interrupt or end goes on to the command.
    def forward(received, _):
        try:
            os.kill(command, received)
        except ProcessLookupError:
            pass

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, forward)
    status = None
    while status is None:
        try:
            pid, code = os.wait()
        except InterruptedError:
            continue
        if pid == command:
            status = os.waitstatus_to_exitcode(code)
            if status < 0:
                status = 128 - status
    reap()
    # Stopped first, so that none starts another meanwhile; named; then ended.
    left = []
    while True:
        running = [pid for pid in others() if pid not in left]
        if not running:
            break
        for pid in running:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass
        left += running
    for pid in left:
        test, command = described(pid)
        print("%s: left running as the tests ended, ended now: %s (pid %d in the test stage's namespace)"
              % (test, command, pid), file=sys.stderr)
    for pid in others():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 60
    while reap() and time.monotonic() < deadline:
        time.sleep(0.05)
    if left and status == 0:
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
