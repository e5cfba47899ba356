// The crash-dump program; the kernel starts it through the core pattern.
#include "dumpproc/DumpRun.h"

int main(int argc, char** argv) { return dumpproc::dumpproc_run(argc, argv); }
