// What the notes of a core file say: the mapped files (NT_FILE), the auxiliary
// vector (NT_AUXV) and the threads (NT_PRSTATUS). Read by our own bounded ELF
// reader before libunwind sees the file: every count, size and offset of the
// core is checked against the file first. A plain value; one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dumpproc/base/MappedModule.h"

namespace dumpproc {

// One loadable segment of a core: memory at vaddr, its first fileSize bytes
// at fileOffset of the core (checked to lie within the file).
struct CoreSegment {
    uint64_t vaddr = 0;
    uint64_t memorySize = 0;
    uint64_t fileOffset = 0;
    uint64_t fileSize = 0;
};

// The general registers of one thread, in the kernel's user_regs_struct order.
const size_t CORE_REGISTER_COUNT = 27;
using CoreRegisters = std::array<uint64_t, CORE_REGISTER_COUNT>;

struct CoreNotes {
    // Sorted by start address (the kernel writes them so).
    std::vector<MappedModule> files;
    std::vector<std::pair<uint64_t, uint64_t>> auxv;
    // Thread ids from the status notes, in the core's order, and each
    // thread's registers.
    std::vector<int32_t> threadIds;
    std::vector<CoreRegisters> threadRegisters;
    // Sorted by address (stable: a kernel core's order where addresses tie).
    std::vector<CoreSegment> segments;

    // The value under the key (AT_ENTRY is 9); false when absent.
    bool getAuxValue(uint64_t key, uint64_t& value) const;
};

// Largest note segment accepted (a core of many threads holds a few KiB each).
const uint64_t CORE_NOTE_SEGMENT_LIMIT = 256ULL * 1024 * 1024;
// Bounds over all note segments of a core together: a forged core may point
// many program headers at one note. The kernel's file note holds at most
// 4 MiB, well below the file bound.
const uint64_t CORE_NOTES_TOTAL_LIMIT = CORE_NOTE_SEGMENT_LIMIT;
const size_t CORE_FILES_LIMIT = 1u << 17;
const size_t CORE_THREADS_LIMIT = 1u << 17;

// A 64-bit x86-64 ELF core file; false with a reason when it is not one or any
// of its counts, sizes or offsets does not fit.
[[nodiscard]] bool dumpproc_readCoreNotes(const std::string& path, CoreNotes& notes, std::string& error);
// The same over a core image in memory.
[[nodiscard]] bool dumpproc_parseCoreImage(const unsigned char* data, size_t size, CoreNotes& notes,
                                           std::string& error);
// The notes of one PT_NOTE segment; appends to notes, false when the files or
// threads of all notes together pass their bounds.
[[nodiscard]] bool dumpproc_parseNoteSegment(const unsigned char* data, size_t size, CoreNotes& notes,
                                             std::string& error);

}  // namespace dumpproc
