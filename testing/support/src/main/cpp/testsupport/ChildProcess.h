// Runs programs as child processes for tests and collects what they print: a
// helper program of the test tree with exactly the environment the test gives,
// or a shell command line. Any thread may call; each call waits for its child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
    // The exit status, 128 + the signal for a child killed by one, -1 when the
    // child could not be started.
    int exitCode = -1;
    // Everything the child wrote to its standard output.
    std::string output;
};

// The path of a helper program built from a folder's test/helpers/.
std::string helperPath(const std::string& name);

// Runs arguments[0] (a path) with exactly the given environment. whileRunning,
// when given, is called with the child's pid once its first line of output has
// arrived; the child's standard input stays open until it returns.
// Requires: arguments is not empty.
ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::function<void(pid_t)>& whileRunning = nullptr);

// Runs program with exactly these arguments (argv[0] included, which may differ
// from the program's path), environment and working directory ("" keeps the
// test's). whileRunning, when given, is called with the child's pid and its
// output so far once its first line has arrived; the child's standard input
// stays open until it returns.
ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::string& workingDirectory,
                       const std::function<void(pid_t, const std::string&)>& whileRunning = nullptr);

// Runs a command line through /bin/sh with the test's own environment; the
// standard error stays the test's.
ChildResult runShell(const std::string& command);

// The exit code runChild reports for a wait status.
int exitCodeOf(int waitStatus);

// The resident set size of the test process in kB (VmRSS); -1 when unreadable.
long residentKilobytes();

}  // namespace testsupport
