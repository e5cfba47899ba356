// How large the dump of a crashed process will be (its core, its reduced core,
// its libraries, one thread stack), estimated from its "/proc" files while the
// kernel still holds it, and the free-space check of the dump base directory
// that refuses a dump which would fill the disk. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dumpproc/settings/DumpQuota.h"

namespace dumpproc {

struct DumpSizeEstimate {
    uint64_t coreSize = 0;
    // The mapped ELF files' sizes, a file once per mapped range.
    uint64_t librariesSize = 0;
    // What the libraries archive (and a tree extracted from it) may hold:
    // each of those files once, with its entry's headers.
    uint64_t archivedLibrariesSize = 0;
    // coreSize without the large blocks the reduction drops.
    uint64_t reducedCoreSize = 0;
    // What of coreSize and reducedCoreSize the sparse core copy keeps on
    // disk (zero pages become holes).
    uint64_t keptCoreSize = 0;
    uint64_t keptReducedCoreSize = 0;
    // One thread stack; 0 when no estimate was made.
    uint64_t estimatedStackSize = 0;
    // The crash-relevant files as a child with the user's rights found them
    // (set by the caller before the check; their copies stop at these sizes).
    uint64_t crashFilesSize = 0;
    // The text the run writes (dump log, summaries), from the numbers of
    // mappings and threads.
    uint64_t textSize = 0;
    // The libraries are also extracted into a temporary tree beside their
    // archive (a process in another pid namespace; set by the caller).
    bool librariesExtracted = false;
};

// The text a run may write: a base, and room per mapping (the mapped files'
// lines) and per thread (its frames).
const uint64_t TEXT_BASE_SIZE = 256 * 1024;
const uint64_t TEXT_PER_MAPPING = 512;
const uint64_t TEXT_PER_THREAD = 16 * 1024;

// The kernel's default coredump filter.
const unsigned DEFAULT_COREDUMP_FILTER = 0x33;
const uint64_t DEFAULT_STACK_SIZE = 0x800000;
const uint64_t DISK_SPACE_RESERVE = 0x40000000;

// Whether the core writer reduces the core: "reduceCoreFile" of the
// configuration, by default when the reduced size is above 1.25 GiB.
bool dumpproc_coreReductionOn(const DumpSizeEstimate& estimate);
// The core bytes that will really be kept on disk: of the reduced core only
// when the reduction is on.
uint64_t dumpproc_writtenCoreSize(const DumpSizeEstimate& estimate);
// What a dump may have on disk at its fullest, its reservation and budget:
// the text and the archive throughout, and the written core beside the
// largest of what shares a moment with it (the extracted libraries while it
// is unwound, its compressed copy while that is made) or follows it (the
// crash-relevant files, copied once the core's compressed copy took its
// place).
uint64_t dumpproc_peakBytes(const DumpSizeEstimate& estimate);

// Fills the estimate (from the "-in" file's size when inputCore is not empty)
// and clears dumpAllowed when the estimate failed or the file system of
// dumpBase has less free space than twice the core that will be written, the
// libraries (once per mapped range) and a reserve of 1 GiB, or, with an
// owner, when what the dump will hold (dumpproc_peakBytes) would
// pass a limit of the dump tree's use (dumpproc_passedDumpLimit, dumps in
// progress counted). Never sets dumpAllowed. What a dump allowed here may
// have on disk at its fullest (dumpproc_peakBytes) is its reservation; the
// caller makes it the run's budget (RunBudget.h).
// Requires: the images of pid held (dumpproc_holdMappedImages) when not,
// they are held here.
void dumpproc_checkDiskSpace(DumpSizeEstimate& estimate, int pid, const std::string& sysroot,
                             const std::string& inputCore, const std::string& dumpBase, bool& dumpAllowed,
                             const DumpOwner* owner = nullptr);
// Once the core copy is written (allocated bytes of apparent ones), and again
// once the libraries archive is: the run's budget and reservation come down
// to what it holds and what may still come (the archive unless written, the
// core's compressed copy, the crash-relevant files, the text), so that what
// turned out smaller than estimated is free for other dumps.
void dumpproc_lowerReservation(const DumpSizeEstimate& estimate, uint64_t coreAllocated, uint64_t coreApparent,
                               bool archiveWritten);
void dumpproc_estimateDumpSize(DumpSizeEstimate& estimate, int pid, const std::string& sysroot);
// The estimate over "smaps" (or "maps") text under a coredump filter and a
// thread count, each mapping counted as the kernel dumps it: a private file
// mapping with pages of its own whole, a shared one of a deleted file as
// shared memory, none marked not to be dumped; an anonymous private one is
// kept on disk with its resident and swapped pages only. False (all fields 0) when an
// entry ends below its start.
[[nodiscard]] bool dumpproc_estimateFromMaps(DumpSizeEstimate& estimate, FILE* maps, unsigned filter,
                                             uint64_t threadCount);
// The summed sizes of the ELF files behind the process's mappings (once per
// mapping), and what their archive holds (each file once), each examined
// through its mapped image, never its path.
void dumpproc_estimateLibrariesSize(DumpSizeEstimate& estimate, int pid, const std::string& sysroot);
// Entries of the host's "/proc/<pid>/task"; 0 when it cannot be opened.
uint64_t dumpproc_countThreads(int pid, const std::string& sysroot);
// The coredump filter bits of a mapping: 1 or 2 for anonymous private or
// shared (a shared mapping of a deleted file included), 20 or 8 for
// file-backed private or shared, else 0.
unsigned dumpproc_classifyMapping(char sharing, const char* path);

}  // namespace dumpproc
