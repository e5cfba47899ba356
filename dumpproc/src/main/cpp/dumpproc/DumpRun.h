// The run of the crash-dump program: command line, dump switches, context and
// the dispatch to its mode. Called once from main.
#pragma once

namespace dumpproc {

// The program's exit status.
int dumpproc_run(int argc, char** argv);

}  // namespace dumpproc
