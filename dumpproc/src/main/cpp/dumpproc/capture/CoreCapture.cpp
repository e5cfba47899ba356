/*
 * Produces an ELF core of a running process as a stream into a pipe, from a detached thread that
 * attaches to the process's threads. The starter blocks until that thread has attached and opened
 * the process memory, then gives its caller the read end; a failure before that point becomes -1,
 * a later one ends the stream early. Since a pipe cannot be rewound, sizes and offsets are
 * computed before the headers that carry them are written. The bytes then follow in file order:
 * ELF header, program headers, an optional section header, notes, memory. The mapping list is read
 * once and drives both the headers and the memory, which keeps them in step.
 */
#include "dumpproc/capture/CoreCapture.h"
#include "dumpproc/base/RunFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "processgroupid/PtraceHelper.h"
#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

constexpr size_t PAGE = 4096;
constexpr size_t PRSTATUS_SIZE = 336;
constexpr size_t PRSTATUS_PID_OFFSET = 32;
constexpr size_t PRSTATUS_REG_OFFSET = 112;
constexpr size_t NOTE_HEADER_SIZE = 12 + 8;  // namesz, descsz, type, "CORE" padded
// A thread's note takes 20 + 336 = 356 bytes.
constexpr size_t PRSTATUS_NOTE_SIZE = NOTE_HEADER_SIZE + PRSTATUS_SIZE;
// The x86-64 elf_prpsinfo: core readers (elfutils) take the process id from it.
constexpr size_t PRPSINFO_SIZE = 136;
constexpr size_t PRPSINFO_PID_OFFSET = 24;
// The name field is 16 bytes long, its last one kept for the terminating zero.
constexpr size_t PRPSINFO_NAME_OFFSET = 40;
// Program header counts at or past this go into section header 0.
constexpr uint64_t EXTENDED_COUNT = PN_XNUM;

// The register set is copied raw into the record at offset 112; its 216 bytes end at 328, within
// the 336 of the record.
static_assert(sizeof(user_regs_struct) == 27 * 8, "x86-64 register set");

// Shared by the starter and the producer; the last owner frees it, so a
// capture failing right after the signal never frees it under the starter.
struct ProducerStart {
    // Closing this is what gives the reader its end of file, so the producer resets it on success
    // and failure alike.
    util::FileDescriptor writeEnd{-1};
    int pid = 0;
    int crashTid = 0;
    // Guards signalled and started; the fields above are filled in before the thread is created.
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
    bool started = false;
};

struct ThreadStatus {
    int tid = 0;
    unsigned char record[PRSTATUS_SIZE] = {};
};

// The first outcome stands. A failure after the start was reported as good calls this again with
// false, which changes nothing, as the starter may already have returned the read end.
void signalStart(bool outcome, ProducerStart& start) {
    std::lock_guard<std::mutex> lock(start.mutex);
    if (start.signalled) return;
    start.started = outcome;
    start.signalled = true;
    start.condition.notify_one();
}

// Throws on failure, so that a capture whose reader has gone stops here instead of reading the
// remaining memory.
void writeAll(int fd, const void* data, size_t length) {
    if (!dumpproc_sendAll(fd, static_cast<const char*>(data), length))
        throw std::runtime_error("Failed to write to pipe");
}

// The name size of 5 counts the terminating zero of "CORE"; the name's remaining bytes up to 8 are
// zero from the initialiser. The caller must write exactly descriptorSize bytes next.
void writeNoteHeader(int fd, uint32_t descriptorSize, uint32_t type) {
    unsigned char header[NOTE_HEADER_SIZE] = {};
    const uint32_t nameSize = 5;
    std::memcpy(header, &nameSize, 4);
    std::memcpy(header + 4, &descriptorSize, 4);
    std::memcpy(header + 8, &type, 4);
    std::memcpy(header + 12, "CORE", 4);
    writeAll(fd, header, sizeof header);
}

// Detaches every thread it attached when the capture ends, however it ends.
class AttachedThreads {
public:
    ~AttachedThreads() {
        for (int tid : tids_) processgroupid::ptracehelper_detach(tid);
    }
    void add(int tid) { tids_.push_back(tid); }

private:
    std::vector<int> tids_;
};

// Does all its work on one thread, because the kernel accepts ptrace requests for a tracee just
// from the thread that attached to it. The tracees stay attached until this returns or throws, so
// memory is copied while they are held, and they are let go before the caller closes the pipe.
void createCoreFromProcess(ProducerStart& start) {
    const int fd = start.writeEnd.get();
    const int pid = start.pid;
    std::vector<ThreadStatus> threads;
    AttachedThreads attached;
    bool allAttached = dumpproc_forEachTask(pid, [&](int tid) {
        // Recorded before anything else is done with the thread, so that a later exception still
        // detaches it.
        attached.add(tid);
        user_regs_struct registers;
        // A thread whose registers cannot be read still gets its note, with zeros for registers.
        if (::ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0) std::memset(&registers, 0, sizeof registers);
        ThreadStatus status;
        int32_t tid32 = tid;
        std::memcpy(status.record + PRSTATUS_PID_OFFSET, &tid32, sizeof tid32);
        std::memcpy(status.record + PRSTATUS_REG_OFFSET, &registers, sizeof registers);
        status.tid = tid;
        threads.push_back(status);
        return true;
    });
    // Tasks attached before a failure are detached on the way out.
    if (!allAttached) throw std::runtime_error("Failed to attach to process");
    // Debuggers take the first thread note for the thread that crashed, so it is moved to the
    // front and the others keep their order: 10, 11, 12 with 12 crashed becomes 12, 10, 11. When
    // the crashed thread is not in the list, the order stays as it was.
    for (size_t index = 0; index < threads.size(); ++index) {
        if (threads[index].tid == start.crashTid) {
            ThreadStatus crashed = threads[index];
            threads.erase(threads.begin() + static_cast<long>(index));
            threads.insert(threads.begin(), crashed);
            break;
        }
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%i/mem", pid);
    const util::FileDescriptor memory(::open(path, O_RDONLY | O_CLOEXEC));
    if (memory.get() < 0) throw std::runtime_error("Failed to open process memory");

    // Must come after the last step whose failure the starter should report, and before the first
    // write: the starter hands out the read end after this, and a pipe nobody reads blocks its
    // writer once full.
    signalStart(true, start);

    std::vector<CaptureMapping> mappings = dumpproc_readCaptureMappings(pid);
    // One header more than there are mappings, for the notes. Three mappings give 4 headers, which
    // end at 64 + 56 * 4 = 288.
    const uint64_t headerCount = mappings.size() + 1;
    const bool extended = headerCount >= EXTENDED_COUNT;
    const uint64_t headersEnd = 64 + 56 * headerCount;
    // With more headers than 16 bits hold, section header 0 carries the count
    // and sits between the program headers and the notes.
    const uint64_t notesOffset = headersEnd + (extended ? sizeof(Elf64_Shdr) : 0);

    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = 64;
    // No section headers unless the count needs one: a section header offset
    // with no sections makes readers take the notes for section header 0.
    header.e_shoff = extended ? headersEnd : 0;
    header.e_ehsize = 64;
    header.e_phentsize = 56;
    // PN_XNUM tells readers to take the real count from sh_info of section header 0.
    header.e_phnum = extended ? PN_XNUM : static_cast<Elf64_Half>(headerCount);
    if (extended) {
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = 1;
    }
    writeAll(fd, &header, sizeof header);

    // Read ahead of the program headers, because its length is part of the note segment's size.
    unsigned char auxv[PAGE];
    std::snprintf(path, sizeof path, "/proc/%i/auxv", pid);
    ssize_t auxvSize = -1;
    {
        const util::FileDescriptor auxvFile(::open(path, O_RDONLY | O_CLOEXEC));
        if (auxvFile.get() < 0) throw std::runtime_error("Failed to open auxv file");
        auxvSize = ::read(auxvFile.get(), auxv, sizeof auxv);
    }
    if (auxvSize < 0) throw std::runtime_error("Failed to read auxv file");

    // The process note follows the auxiliary vector note.
    unsigned char processInfo[PRPSINFO_SIZE] = {};
    // The state letter, the record's second byte.
    processInfo[1] = 'R';
    int32_t pid32 = pid;
    std::memcpy(processInfo + PRPSINFO_PID_OFFSET, &pid32, sizeof pid32);
    std::snprintf(path, sizeof path, "/proc/%i/comm", pid);
    const util::FileDescriptor commFile(::open(path, O_RDONLY | O_CLOEXEC));
    // The name is optional: without it the field stays zero and the capture goes on.
    if (commFile.get() >= 0) {
        ssize_t got = ::read(commFile.get(), processInfo + PRPSINFO_NAME_OFFSET, 15);
        if (got > 0 && processInfo[PRPSINFO_NAME_OFFSET + got - 1] == '\n')
            processInfo[PRPSINFO_NAME_OFFSET + got - 1] = 0;
    }

    // Must equal the bytes the note writes below produce, or the memory offsets are wrong. Two
    // threads and an auxiliary vector of 320 bytes give 2 * 356 + 20 + 320 + 20 + 136 = 1208.
    const uint64_t notesSize = threads.size() * PRSTATUS_NOTE_SIZE + NOTE_HEADER_SIZE +
                               static_cast<uint64_t>(auxvSize) + NOTE_HEADER_SIZE + PRPSINFO_SIZE;
    Elf64_Phdr note = {};
    note.p_type = PT_NOTE;
    note.p_flags = PF_R;
    note.p_offset = notesOffset;
    note.p_filesz = notesSize;
    note.p_align = 1;
    writeAll(fd, &note, sizeof note);
    // Memory starts right behind the notes, without padding, which the alignment of 1 permits.
    // With notes at 288 and 1208 bytes long, the first mapping's data is at 1496.
    uint64_t dataOffset = notesOffset + notesSize;
    for (const CaptureMapping& mapping : mappings) {
        Elf64_Phdr load = {};
        load.p_type = PT_LOAD;
        load.p_flags = (mapping.permissions[0] != '-' ? PF_R : 0) | (mapping.permissions[1] != '-' ? PF_W : 0) |
                       (mapping.permissions[2] != '-' ? PF_X : 0);
        load.p_offset = dataOffset;
        load.p_vaddr = mapping.start;
        // A mapping left out of the dump has a file size of 0 but keeps its full memory size, so
        // readers still learn that the range existed.
        load.p_filesz = mapping.dumpSize;
        load.p_memsz = mapping.end - mapping.start;
        load.p_align = 1;
        writeAll(fd, &load, sizeof load);
        dataOffset += mapping.dumpSize;
    }
    if (extended) {
        Elf64_Shdr section = {};
        section.sh_info = static_cast<Elf64_Word>(headerCount);
        writeAll(fd, &section, sizeof section);
    }
    // Same thread order as arranged above, the crashed one first.
    for (const ThreadStatus& thread : threads) {
        writeNoteHeader(fd, PRSTATUS_SIZE, NT_PRSTATUS);
        writeAll(fd, thread.record, PRSTATUS_SIZE);
    }
    writeNoteHeader(fd, static_cast<uint32_t>(auxvSize), NT_AUXV);
    writeAll(fd, auxv, static_cast<size_t>(auxvSize));
    writeNoteHeader(fd, PRPSINFO_SIZE, NT_PRPSINFO);
    writeAll(fd, processInfo, sizeof processInfo);

    int pages = 0;
    int failed = 0;
    unsigned char page[PAGE];
    for (const CaptureMapping& mapping : mappings) {
        // Mappings are whole pages, so this writes exactly dumpSize bytes, as the program header
        // promised. A mapping with a dump size of 0 is passed over.
        for (uint64_t address = mapping.start; address < mapping.start + mapping.dumpSize; address += PAGE) {
            // In the mem file the offset is the address in the process.
            ssize_t got = ::pread(memory.get(), page, PAGE, static_cast<off_t>(address));
            ++pages;
            if (got != static_cast<ssize_t>(PAGE)) {
                ++failed;
                // An unreadable page keeps its place in the core as zeros.
                std::memset(page, 0, PAGE);
            }
            writeAll(fd, page, PAGE);
        }
    }
    if (failed > 0) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed page reads during core dump creation %i/%i", failed, pages);
        dumpproc_dumpLogLine("Failed page reads during core dump creation %i/%i", failed, pages);
    }
}

// Holds its own share of the start state, so that state lives on after the starter returns.
// Exceptions are caught here because one leaving a thread's function would terminate the whole
// program.
void coreProducerThread(std::shared_ptr<ProducerStart> start) {
    try {
        createCoreFromProcess(*start);
    } catch (const std::exception& error) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Core dump creation failed: %s", error.what());
        dumpproc_dumpLogLine("Core dump creation failed: %s", error.what());
        // Wakes a starter still waiting; without it a failed attach would leave it blocked for
        // good.
        signalStart(false, *start);
    }
    // The reader sees the end of the core.
    start->writeEnd = util::FileDescriptor(-1);
}

}  // namespace

// Leaves out what cannot be read and what is a shared mapping of a path: "rw-s" on /dev/shm/x
// gives 0, while a private "rw-p" mapping from 0x1000 to 0x3000 gives 8192, file-backed or not.
uint64_t dumpproc_captureDumpSize(const CaptureMapping& mapping) {
    if (mapping.permissions[0] != 'r') return 0;
    if (!mapping.path.empty() && mapping.path[0] == '/' && mapping.permissions[3] != 'p') return 0;
    return mapping.end - mapping.start;
}

// An unreadable maps file gives an empty list, with which the core holds notes but no memory.
std::vector<CaptureMapping> dumpproc_readCaptureMappings(int pid) {
    std::vector<CaptureMapping> mappings;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%i/maps", pid);
    const util::FileStream stream(std::fopen(path, "re"));
    if (!stream) return mappings;
    FILE* maps = stream.get();
    char* line = nullptr;
    size_t capacity = 0;
    // Room for the 4099 characters the scan below accepts and the terminating zero.
    std::unique_ptr<char[]> name(new char[4100]);
    while (::getline(&line, &capacity, maps) > 0) {
        CaptureMapping mapping;
        unsigned long start = 0;
        unsigned long end = 0;
        name[0] = '\0';
        int fields =
            std::sscanf(line, "%lx-%lx %c%c%c%c %*x %*s %*i %4099[^\n\r]", &start, &end, &mapping.permissions[0],
                        &mapping.permissions[1], &mapping.permissions[2], &mapping.permissions[3], name.get());
        // Six fields are the range and the four permission letters, as skipped items do not count;
        // a path makes seven. An end below the start would make the unsigned size wrap to a huge
        // value.
        if (fields < 6 || end < start) {
            line[std::strcspn(line, "\n")] = '\0';
            DUMPPROC_LOG(LOG_SEVERE, COMPONENT_GENERAL, "Failed parsing maps entry \"%s\"", line);
            dumpproc_dumpLogLine("Failed parsing maps entry \"%s\"", line);
            continue;
        }
        mapping.start = start;
        mapping.end = end;
        // Each line's path is read afresh: an anonymous mapping has none.
        if (fields == 7) mapping.path = name.get();
        // Depends on the range, permissions and path, so it comes after all of them are set.
        mapping.dumpSize = dumpproc_captureDumpSize(mapping);
        mappings.push_back(std::move(mapping));
    }
    // getline reuses and grows this one buffer for all lines, so it is freed once, after the loop.
    std::free(line);
    return mappings;
}

// On each failure the read end closes by itself, and the write end goes with the last owner of the
// start state.
int dumpproc_startCoreProducer(int pid, int crashTid) {
    std::shared_ptr<ProducerStart> start;
    try {
        start = std::make_shared<ProducerStart>();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    util::FileDescriptor readEnd(ends[0]);
    start->writeEnd = util::FileDescriptor(ends[1]);
    start->pid = pid;
    start->crashTid = crashTid;
    std::unique_lock<std::mutex> lock(start->mutex);
    try {
        std::thread(coreProducerThread, start).detach();
    } catch (const std::system_error&) {
        return -1;
    }
    // The wait releases the lock so the producer can signal; the predicate covers spurious
    // wake-ups and a signal given before the wait began.
    start->condition.wait(lock, [&] { return start->signalled; });
    // On success the caller owns the descriptor and must close it.
    return start->started ? readEnd.release() : -1;
}

}  // namespace dumpproc
