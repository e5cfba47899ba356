// A core image made from a running process ("-attach"): a producer thread
// stops every thread under trace, streams an ELF64 core (header, program
// headers, thread status and auxiliary vector notes, memory) into a pipe and
// detaches the threads at its end. Started by the main thread, which reads the
// pipe as it would read the kernel's core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dumpproc {

// One line of "/proc/<pid>/maps" as the capture sees it.
struct CaptureMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    // Bytes of the mapping that go into the core: 0 or end - start.
    uint64_t dumpSize = 0;
    char permissions[4] = {'-', '-', '-', '-'};
    std::string path;
};

// The read end of the core pipe, or -1 when the capture could not start (no
// pipe or thread, a thread not attachable, the memory file not openable).
// The caller closes the descriptor.
int dumpproc_startCoreProducer(int pid, int crashTid);
// The mappings of pid in file order; empty when maps cannot be opened. Lines
// that do not parse are logged and skipped.
std::vector<CaptureMapping> dumpproc_readCaptureMappings(int pid);
// The bytes of a mapping that belong in a core (readable; a file mapping only
// when private).
uint64_t dumpproc_captureDumpSize(const CaptureMapping& mapping);

}  // namespace dumpproc
