/*
 * Finds a process's store by its place and shape in the memory map, opens a reader on it and turns
 * its slots into a ProcessGroupIdResult. A reader draws on a descriptor, where the store start is
 * a file offset, or on a mapped copy of the bytes; readIntoBuffer hides the difference. Opening
 * comes first, then the lookups, which load the slot table once into the reader and search it
 * there, then inproc_finishReading, which gives back descriptor, attachment and copy. Strings are
 * stored as an offset and a length under two neighbouring keys. When direct access to another
 * process ends in an error, opening is tried again under ptrace.
 */
#include "processgroupid/InProcStoreReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/PtraceHelper.h"
#include "processgroupid/RawSystemCalls.h"

namespace processgroupid {

namespace {

// Indexed by key number, so the order must follow InProcStoreKey exactly. A new key needs its name
// at the same position; a missing entry at the end would compile and leave a null name.
const char* const KEY_NAMES[INPROC_KEY_COUNT] = {
    "END",
    "EMPTY",
    "PGID",
    "PG_NAME",
    "PG_NAME_LENGTH",
    "PGIID",
    "CMDLINE",
    "CMDLINE_LENGTH",
    "ENVIRONMENT",
    "ENVIRONMENT_LENGTH",
    "HOSTID",
    "NODEID",
    "NODE_NAME",
    "NODE_NAME_LENGTH",
    "CONTAINER_ID",
    "CONTAINER_ID_LENGTH",
    "CUSTOM_BUFFER",
    "CUSTOM_BUFFER_LENGTH",
    "PGTYPE",
    "EXE_PATH",
    "EXE_PATH_LENGTH",
    "WORKDIR",
    "WORKDIR_LENGTH",
    "CONTAINER_NAME",
    "CONTAINER_NAME_LENGTH",
    "CONTAINER_IMAGE_NAME",
    "CONTAINER_IMAGE_NAME_LENGTH",
    "GROUP_ID_ITEM_COUNT",
    "NODE_ID_ITEM_COUNT",
    "GROUP_ID_ITEM_TYPE",
    "GROUP_ID_ITEM",
    "GROUP_ID_ITEM_LENGTH",
    "NODE_ID_ITEM_TYPE",
    "NODE_ID_ITEM",
    "NODE_ID_ITEM_LENGTH",
    "STANDALONE_MODE",
    "INJECTION_DECISION",
    "INJECTION_STATUS",
    "INJECTION_CONFIG_REVISION",
    "CONFIG_REVISION",
    "HOST_GROUP",
    "HOST_GROUP_LENGTH",
    "PROCESS_AGENT_VERSION",
    "PROCESS_AGENT_VERSION_LENGTH",
    "INJECTION_STATUS_REASON",
    "INJECTION_STATUS_REASON_LENGTH",
    "REMOVED_COMPETITOR",
    "INJECTION_DECISION_ID",
    "GROUP_ID_RESULT_SHOULD_INJECT",
    "GROUP_ID_RESULT_INJECTION_DECISION",
    "GROUP_ID_RESULT_INJECTION_DECISION_ID",
    "GROUP_ID_RESULT_RULE_MATCHED",
    "GROUP_ID_RESULT_RULE_ID",
    "GROUP_ID_RESULT_RULE_RESULT",
};

const size_t MAPS_LINE_SIZE = 4296;

bool isCallingProcess(pid_t pid) { return pid == pgiutil_getpid(); }

// For the calling process the path names the current thread, because /proc/self/mem stands for the
// thread group leader, whose memory can no longer be reached once that thread has exited. If no
// thread id is available, the process id takes its place.
void memFilePath(pid_t pid, char* path, size_t size) {
    if (isCallingProcess(pid)) {
        pid_t tid = raw::gettid();
        std::snprintf(path, size, "/proc/self/task/%i/mem", tid > 0 ? tid : pid);
    } else {
        std::snprintf(path, size, "/proc/%i/mem", pid);
    }
}

int openMemFile(pid_t pid) {
    char path[64];
    memFilePath(pid, path, sizeof path);
    int fd = raw::open(path, O_RDONLY);
    // The raw call reports failure as a negative error number, so it is moved into errno, where
    // the callers and their log lines look for it.
    if (fd < 0) errno = -fd;
    return fd;
}

// Reads exactly length bytes or fails with errno set. A short read is continued where it stopped:
// if 20 of 32 bytes arrive, the next call asks for 12 at address + 20.
bool preadFully(int fd, void* buffer, size_t length, uint64_t address) {
    // off_t is signed, so an address whose range passes INT64_MAX would turn into a negative file
    // offset.
    if (address > static_cast<uint64_t>(INT64_MAX) - length) {
        errno = EOVERFLOW;
        return false;
    }
    size_t filled = 0;
    while (filled < length) {
        ssize_t n =
            ::pread(fd, static_cast<char*>(buffer) + filled, length - filled, static_cast<off_t>(address + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file leaves errno untouched; EIO keeps the callers from reporting an old
            // error.
            if (n == 0) errno = EIO;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}

struct Mapping {
    uint64_t start;
    uint64_t end;
    bool readable;
    bool writable;
    bool executable;
};

// Reads one maps line; a longer line than the buffer is consumed whole and
// only its beginning kept.
bool readMapsLine(std::FILE* maps, char* line, size_t size) {
    if (std::fgets(line, static_cast<int>(size), maps) == nullptr) return false;
    // Without a newline the buffer was too small or the last line has none. Draining up to the
    // newline keeps the rest from being parsed as a mapping of its own.
    if (std::strchr(line, '\n') == nullptr) {
        int c;
        while ((c = std::fgetc(maps)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Checks the candidate's magic and version through the memory file.
bool examineCandidate(pid_t pid, const Mapping& mapping, InProcSearchOutcome* outcome) {
    int fd = openMemFile(pid);
    if (fd < 0) {
        // A vanished process (ENOENT) gives status 1, which ends the attempt; other errors give 2,
        // which lets inproc_InternalInitReading try again with ptrace. Returning true stops the
        // search in both cases.
        int error = errno;
        *outcome = {error, "searchMMapStartAddress(): Failed to open mem file", error == ENOENT ? 1 : 2};
        return true;
    }
    uint8_t header[32];
    bool read = preadFully(fd, header, sizeof header, mapping.start);
    // Kept before the close, which could otherwise replace the error of the read.
    int error = errno;
    raw::close(fd);
    if (!read) {
        *outcome = {error, "searchMMapStartAddress(): Failed to read magic bytes", 2};
        return true;
    }
    // Differing magic is the one result that returns false and so lets the search go on to the
    // next mapping of the same shape.
    if (std::memcmp(header, INPROC_MAGIC, sizeof INPROC_MAGIC) != 0) return false;
    // The version follows the 8 magic bytes. A store with another version still ends the search,
    // but with status 1, so its contents are not read.
    uint64_t version;
    std::memcpy(&version, header + 8, sizeof version);
    if (version == INPROC_VERSION) {
        *outcome = {0, "address found", 0};
    } else {
        *outcome = {0, "unknown version found", 1};
    }
    return true;
}

}  // namespace

// Takes a bare key number. A key built by inproc_indexedKey with index 1 or higher is far above
// the table and yields nullptr, so the index has to be removed first.
const char* inproc_getKeyName(uint64_t keyNumber) {
    return keyNumber < INPROC_KEY_COUNT ? KEY_NAMES[keyNumber] : nullptr;
}

// Looks for two adjoining mappings: a read-only guard of exactly INPROC_GUARD_SIZE bytes, then a
// readable and writable one of at least INPROC_STORE_SIZE. For example, 7000-8000 r--p followed by
// 8000-109000 rw-p fits, as the sizes are 0x1000 and 0x101000. Only then are the magic and version
// read. *start and *end are written only with status 0.
InProcSearchOutcome searchMMapStartAddress(pid_t pid, uint64_t* start, uint64_t* end) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%i/maps", pid);
    std::FILE* maps = std::fopen(path, "re");
    if (maps == nullptr) return {errno, "searchMMapStartAddress(): Failed to open /proc/pid/maps", 1};
    char* line = static_cast<char*>(std::malloc(MAPS_LINE_SIZE));
    if (line == nullptr) {
        std::fclose(maps);
        return {ENOMEM, "searchMMapStartAddress(): Failed to open /proc/pid/maps", 1};
    }
    InProcSearchOutcome outcome = {0, "start address not found", 1};
    bool stackExecutable = false;
    bool found = false;
    // The first pass wants both mappings non-executable, the second both executable. The second
    // runs only if the first saw an executable stack, since Linux can then make readable mappings
    // executable as well.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        bool wantExecutable = pass == 1;
        if (pass == 1) {
            if (!stackExecutable) break;
            std::rewind(maps);
        }
        Mapping previous = {0, 0, false, false, false};
        while (!found && readMapsLine(maps, line, MAPS_LINE_SIZE)) {
            unsigned long from = 0;
            unsigned long to = 0;
            char r = 0;
            char w = 0;
            char x = 0;
            int fields = std::sscanf(line, "%lx-%lx %c%c%c", &from, &to, &r, &w, &x);
            if (fields != 5) {
                processgroupid_log(PGI_LOG_WARNING,
                                   "searchMMapStartAddress(%i): Unexpected line while reading mappings: %i", pid,
                                   fields);
                // Forgetting the previous mapping keeps a guard from before the unreadable line
                // from being paired with the mapping after it.
                previous = {0, 0, false, false, false};
                continue;
            }
            Mapping mapping = {from, to, r == 'r', w == 'w', x == 'x'};
            if (mapping.executable && std::strstr(line, "[stack]") != nullptr) stackExecutable = true;
            // The zeroed starting value has size 0, so the first mapping of a pass can't appear to
            // have a guard before it.
            bool guardBefore = previous.end - previous.start == INPROC_GUARD_SIZE && previous.readable &&
                               !previous.writable && previous.executable == wantExecutable &&
                               previous.end == mapping.start;
            bool candidate = guardBefore && to > from && to - from >= INPROC_STORE_SIZE && mapping.readable &&
                             mapping.writable && mapping.executable == previous.executable;
            // Must happen before the continue below, because a rejected mapping may itself be the
            // guard of the next one.
            previous = mapping;
            if (!candidate) continue;
            InProcSearchOutcome examined;
            if (!examineCandidate(pid, mapping, &examined)) continue;
            outcome = examined;
            // Set for failed examinations too: the search then ends with their error instead of
            // trying later mappings.
            found = true;
            if (examined.status == 0) {
                *start = mapping.start;
                *end = mapping.end;
            }
        }
    }
    std::free(line);
    std::fclose(maps);
    return outcome;
}

namespace {

InProcStoreReader* newReader(pid_t pid) {
    InProcStoreReader* reader = static_cast<InProcStoreReader*>(std::calloc(1, sizeof(InProcStoreReader)));
    if (reader == nullptr) return nullptr;
    // calloc has zeroed the rest, but 0 is a valid descriptor, and inproc_finishReading would
    // close it. -1 marks the reader as having none.
    reader->memFd = -1;
    reader->pid = pid;
    return reader;
}

void logSearchFailure(int level, pid_t pid, const InProcSearchOutcome& outcome, const char* suffix) {
    processgroupid_log(level, "Failed to init mmap: %s (%i): status: %i, errno %i%s", outcome.message, pid,
                       outcome.status, outcome.error, suffix);
}

// A forked child attaches the target and copies its whole store into a shared
// buffer, so that this process is never a tracer itself.
void* copyStoreInChild(pid_t pid) {
    // The mapping is shared so that the parent sees what the child writes after the fork. It
    // starts out zeroed, so a child that fails at any step leaves no magic behind.
    void* shared = ::mmap(nullptr, INPROC_STORE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return nullptr;
    pid_t child = ::fork();
    if (child == 0) {
        // The host's log sink may hold locks of threads that the child lacks.
        processgroupid_setLogCallbacks(nullptr, nullptr, nullptr);
        if (ptracehelper_attachAndWait(pid)) {
            uint64_t start = 0;
            uint64_t end = 0;
            // The search is repeated here because the parent's attempt ended in an error; the
            // child now has the rights of a tracer.
            InProcSearchOutcome outcome = searchMMapStartAddress(pid, &start, &end);
            int fd = outcome.status == 0 ? openMemFile(pid) : -1;
            if (fd >= 0) {
                // A read that breaks off may already have copied the magic. Clearing its first
                // byte makes the parent reject the partial store.
                if (!preadFully(fd, shared, INPROC_STORE_SIZE, start)) static_cast<char*>(shared)[0] = '\0';
                raw::close(fd);
            }
            ptracehelper_detach(pid);
        }
        ::_exit(0);
    }
    if (child < 0) {
        ::munmap(shared, INPROC_STORE_SIZE);
        return nullptr;
    }
    // The buffer may be examined only after the child has ended. The child's exit code says
    // nothing about success; the magic in the buffer is the only sign of it.
    processgroupid_waitForChild(child);
    if (std::memcmp(shared, INPROC_MAGIC, sizeof INPROC_MAGIC) != 0) {
        ::munmap(shared, INPROC_STORE_SIZE);
        return nullptr;
    }
    return shared;
}

// Copies the whole slot table, 513 * 16 = 8208 bytes, into the reader on the first lookup. Later
// lookups use that copy, so slots the target writes afterwards stay unseen by this reader. A
// failed load is not remembered, and the next lookup tries again.
bool loadSlots(InProcStoreReader* reader) {
    if (reader->slotsLoaded) return true;
    if (!readIntoBuffer(reader->slots, sizeof reader->slots, INPROC_SLOTS_OFFSET, reader)) {
        int error = errno;
        processgroupid_log(error == ENOENT ? PGI_LOG_INFO : PGI_LOG_WARNING,
                           "inproc_internalGetValue(): fread failed: %i", error);
        return false;
    }
    reader->slotsLoaded = true;
    return true;
}

}  // namespace

// Tries direct access first. If that ends in status 2 for another process, it either lets a forked
// child copy the store or attaches in this process, depending on the configuration. On success
// *out owns all that was opened; on failure it is null and everything has been released.
bool inproc_InternalInitReading(pid_t pid, InProcStoreReader** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    InProcStoreReader* reader = newReader(pid);
    if (reader == nullptr) return false;
    uint64_t start = 0;
    uint64_t end = 0;
    InProcSearchOutcome outcome = searchMMapStartAddress(pid, &start, &end);
    if (outcome.status == 0) {
        reader->memFd = openMemFile(pid);
        if (reader->memFd < 0) {
            processgroupid_log(PGI_LOG_WARNING, "inproc_InternalInitReading(%i): Failed to open memfile: %i", pid,
                               errno);
            std::free(reader);
            return false;
        }
        reader->start = start;
        reader->end = end;
        *out = reader;
        return true;
    }
    // Status 1 means that there is nothing usable to find, so attaching would not help, and a
    // process can't ptrace itself.
    if (outcome.status == 1 || isCallingProcess(pid)) {
        logSearchFailure(PGI_LOG_DEBUG, pid, outcome, "");
        std::free(reader);
        return false;
    }
    logSearchFailure(PGI_LOG_DEBUG, pid, outcome, ". Will ptrace and try again.");
    if (!processgroupid_readConfigBool("[general]", "noForkBeforePtrace", false)) {
        void* copy = copyStoreInChild(pid);
        if (copy == nullptr) {
            std::free(reader);
            return false;
        }
        reader->copy = copy;
        reader->copyLength = INPROC_STORE_SIZE;
        // For a copy the range is the buffer's own address range. It serves the bounds check
        // alone, since readIntoBuffer adds offsets to reader->copy.
        reader->start = reinterpret_cast<uintptr_t>(copy);
        reader->end = reader->start + INPROC_STORE_SIZE;
        *out = reader;
        return true;
    }
    if (!ptracehelper_attachAndWait(pid)) {
        std::free(reader);
        return false;
    }
    // The target stays attached for the reader's whole life. Linux ties the attachment to the
    // attaching thread, so inproc_finishReading has to run on this one.
    reader->attached = true;
    outcome = searchMMapStartAddress(pid, &start, &end);
    if (outcome.status == 0) reader->memFd = openMemFile(pid);
    // Covers both a failed search, where memFd still has the -1 from newReader, and a failed open,
    // which left a negative error number.
    if (reader->memFd < 0) {
        ptracehelper_detach(pid);
        logSearchFailure(PGI_LOG_INFO, pid, outcome, "");
        std::free(reader);
        return false;
    }
    reader->start = start;
    reader->end = end;
    *out = reader;
    return true;
}

bool inproc_initReadingFromBytes(const void* bytes, size_t length, InProcStoreReader** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    // mmap refuses a length of 0, and an empty store could not hold a header anyway.
    if (bytes == nullptr || length == 0) return false;
    InProcStoreReader* reader = newReader(0);
    if (reader == nullptr) return false;
    void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) {
        std::free(reader);
        return false;
    }
    // The reader works on its own copy, so the caller may release bytes as soon as this returns.
    // The range is the given length, so a shortened dump is bounded by what it really holds.
    std::memcpy(copy, bytes, length);
    reader->copy = copy;
    reader->copyLength = length;
    reader->start = reinterpret_cast<uintptr_t>(copy);
    reader->end = reader->start + length;
    *out = reader;
    return true;
}

// Matches magic and version as one run of 16 bytes, so a store with another version is passed over
// and the search goes on. pread leaves the descriptor's file position as it was.
int64_t inproc_findStoreHeader(int fd) {
    // The header is the magic followed by the version, laid out as
    // examineCandidate compares them.
    uint8_t header[sizeof INPROC_MAGIC + sizeof INPROC_VERSION];
    std::memcpy(header, INPROC_MAGIC, sizeof INPROC_MAGIC);
    std::memcpy(header + sizeof INPROC_MAGIC, &INPROC_VERSION, sizeof INPROC_VERSION);
    const size_t block = 1 << 20;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(block + sizeof header));
    if (buffer == nullptr) return -1;
    // Each block is searched together with the last bytes of the one before,
    // so that a header across a block boundary is found.
    size_t kept = 0;
    uint64_t keptOffset = 0;
    int64_t found = -1;
    for (;;) {
        ssize_t count = ::pread(fd, buffer + kept, block, static_cast<off_t>(keptOffset + kept));
        if (count < 0 && errno == EINTR) continue;
        // End of file and a read error end the search alike, with -1.
        if (count <= 0) break;
        size_t filled = kept + static_cast<size_t>(count);
        const void* hit = ::memmem(buffer, filled, header, sizeof header);
        if (hit != nullptr) {
            found = static_cast<int64_t>(keptOffset + static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer));
            break;
        }
        // Keeps at most 15 bytes, one less than a header, so a kept tail can't contain a whole
        // header that was already searched. After a first full block of 1048576 bytes, keptOffset
        // becomes 1048561; a header starting at 1048570 is then found at buffer index 9.
        kept = filled < sizeof header - 1 ? filled : sizeof header - 1;
        // The two ranges can overlap when a read returned only a few bytes, hence memmove.
        std::memmove(buffer, buffer + filled - kept, kept);
        keptOffset += filled - kept;
    }
    std::free(buffer);
    return found;
}

bool inproc_InternalInitReadingFromFile(const char* path, InProcStoreReader** out) {
    if (out == nullptr || path == nullptr) return false;
    *out = nullptr;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        processgroupid_log(PGI_LOG_WARNING, "inproc_InternalInitReadingFromFile: Failed to open %s: %i", path, errno);
        return false;
    }
    const int64_t offset = inproc_findStoreHeader(fd);
    InProcStoreReader* reader = offset >= 0 ? newReader(0) : nullptr;
    if (reader == nullptr) {
        ::close(fd);
        return false;
    }
    // From here the reader owns the descriptor, and inproc_finishReading closes it.
    reader->memFd = fd;
    reader->start = static_cast<uint64_t>(offset);
    // The end is assumed from the fixed store size, not taken from the file. In a shorter file,
    // reads past its end fail with EIO from preadFully.
    reader->end = reader->start + INPROC_STORE_SIZE;
    *out = reader;
    return true;
}

bool inproc_InternalGetInprocSize(uint64_t* size, InProcStoreReader* reader) {
    if (size == nullptr || !readIntoBuffer(size, sizeof *size, INPROC_USED_SIZE_OFFSET, reader)) {
        processgroupid_log(PGI_LOG_WARNING, "inproc_InternalGetInprocSize(): Failed to read buffer: %i", errno);
        return false;
    }
    return true;
}

// Releases whatever the way of opening left in the reader, and accepts a null reader. The process
// to detach from is taken from the reader, not from the argument.
void inproc_finishReading(pid_t, InProcStoreReader* reader) {
    if (reader == nullptr) return;
    if (reader->memFd >= 0) raw::close(reader->memFd);
    if (reader->attached) ptracehelper_detach(reader->pid);
    if (reader->copy != nullptr) ::munmap(reader->copy, reader->copyLength);
    std::free(reader);
}

bool inproc_checkBounds(uint64_t offset, uint64_t length, const InProcStoreReader* reader) {
    uint64_t size = reader->end > reader->start ? reader->end - reader->start : 0;
    // Compares by subtraction because offset + length could wrap around for values read from a
    // damaged store; the first test ensures that size - offset can't. With size 100 and offset 40,
    // a length of 59 passes and 60 is refused.
    if (offset < size && length < size - offset) return false;
    processgroupid_log(PGI_LOG_WARNING, "tried to read value out of bounds");
    return true;
}

// The single way to the store's bytes for header, slots and buffers, so the bounds check here
// covers them all. errno is ERANGE for a range outside the store, otherwise the error of the read.
bool readIntoBuffer(void* buffer, size_t length, uint64_t offset, InProcStoreReader* reader) {
    if (reader == nullptr || buffer == nullptr) return false;
    if (inproc_checkBounds(offset, length, reader)) {
        errno = ERANGE;
        return false;
    }
    if (reader->copy != nullptr) {
        std::memcpy(buffer, static_cast<const char*>(reader->copy) + offset, length);
        return true;
    }
    if (!preadFully(reader->memFd, buffer, length, reader->start + offset)) {
        // Logging may change errno, which loadSlots examines afterwards, so it is saved and
        // restored.
        int error = errno;
        processgroupid_log(PGI_LOG_WARNING, "readIntoBuffer(): Failed to read buffer: %i", error);
        errno = error;
        return false;
    }
    return true;
}

// Scans the slots in order and takes the first match. The END slot finishes the table early, which
// is why END itself can't be looked up. For buffers the value found is an offset from the store
// start, not the data.
bool inproc_internalGetValue(uint64_t key, uint64_t* value, InProcStoreReader* reader) {
    if (reader == nullptr || value == nullptr || key == END || !loadSlots(reader)) return false;
    for (size_t i = 0; i < INPROC_SLOT_COUNT; ++i) {
        uint64_t slotKey;
        // The table is a byte array, so numbers are copied out instead of being read through a
        // cast pointer. Slot 2, for example, has its key at bytes 32-39 and its value at 40-47.
        std::memcpy(&slotKey, reader->slots + i * INPROC_SLOT_SIZE, sizeof slotKey);
        if (slotKey == END) return false;
        if (slotKey == key) {
            std::memcpy(value, reader->slots + i * INPROC_SLOT_SIZE + 8, sizeof *value);
            return true;
        }
    }
    return false;
}

namespace {

// Offset and length of the buffer under key, checked against the store.
bool locateBuffer(uint64_t key, uint64_t* offset, uint64_t* length, InProcStoreReader* reader) {
    // Relies on each length key directly following its buffer key, such as PG_NAME = 3 and
    // PG_NAME_LENGTH = 4. This holds for indexed keys too, since adding 1 changes only the low
    // half and keeps the index.
    return inproc_internalGetValue(key, offset, reader) && inproc_internalGetValue(key + 1, length, reader) &&
           !inproc_checkBounds(*offset, *length, reader);
}

}  // namespace

bool inproc_getStringValue(uint64_t key, char** item, size_t* length, InProcStoreReader* reader) {
    if (item == nullptr) return false;
    uint64_t offset = 0;
    uint64_t size = 0;
    if (!locateBuffer(key, &offset, &size, reader)) return false;
    // size + 1 can't overflow, because locateBuffer has limited size to the store's range. A
    // length of 0 gives an allocated empty string.
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr) return false;
    if (!readIntoBuffer(text, size, offset, reader)) {
        std::free(text);
        return false;
    }
    text[size] = '\0';
    *item = text;
    if (length != nullptr) *length = size;
    return true;
}

// Cuts the text to fit instead of failing: with a size of 8 and 20 stored bytes, 7 are copied and
// the terminator goes to buffer[7].
bool inproc_getStringValueIntoBuffer(uint64_t key, char* buffer, size_t size, InProcStoreReader* reader) {
    if (buffer == nullptr || size == 0) return false;
    uint64_t offset = 0;
    uint64_t length = 0;
    if (!locateBuffer(key, &offset, &length, reader)) return false;
    size_t count = length < size - 1 ? static_cast<size_t>(length) : size - 1;
    if (!readIntoBuffer(buffer, count, offset, reader)) return false;
    buffer[count] = '\0';
    return true;
}

namespace {

// Each item needs a packed header and a string under the same index. *filled grows only after an
// item is complete, so when a later one fails, the count covers just the items that own a value.
bool readItems(uint64_t count, uint64_t headerKey, uint64_t valueKey, ProcessGroupIdItem* items, uint64_t* filled,
               InProcStoreReader* reader) {
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t header = 0;
        char* value = nullptr;
        if (!inproc_internalGetValue(inproc_indexedKey(headerKey, static_cast<uint32_t>(i)), &header, reader) ||
            !inproc_getStringValue(inproc_indexedKey(valueKey, static_cast<uint32_t>(i)), &value, nullptr, reader)) {
            return false;
        }
        ProcessGroupIdItem& item = items[i];
        // Reverses inproc_packItemHeader: 0x200020005 gives key 5, instance 2, not ignored, isPath
        // 1.
        item.key = static_cast<uint32_t>(header & 0xFFFF);
        item.instance = static_cast<uint16_t>((header >> 16) & 0xFFFF);
        item.ignored = static_cast<uint8_t>((header >> 32) & 1);
        item.isPath = static_cast<uint8_t>((header >> 33) & 1);
        item.value = value;
        *filled = i + 1;
    }
    return true;
}

// Fails on the first missing key and may leave the result half filled;
// processgroupid_readResultWithReader cleans up after it.
bool readRequired(ProcessGroupIdResult* result, InProcStoreReader* reader) {
    uint64_t groupCount = 0;
    uint64_t nodeCount = 0;
    uint64_t type = 0;
    uint64_t standalone = 0;
    const struct {
        uint64_t key;
        uint64_t* value;
    } scalars[] = {
        {CONFIG_REVISION, &result->configRevision},
        {HOSTID, &result->hostId},
        {PGID, &result->groupId},
        {NODEID, &result->nodeId},
        {PGIID, &result->groupInstanceId},
        {GROUP_ID_ITEM_COUNT, &groupCount},
        {NODE_ID_ITEM_COUNT, &nodeCount},
        {PGTYPE, &type},
    };
    for (const auto& scalar : scalars) {
        if (!inproc_internalGetValue(scalar.key, scalar.value, reader)) return false;
    }
    // The counts come from another process's memory, so they are limited before readItems uses
    // them to index the result's arrays.
    if (groupCount > static_cast<uint64_t>(PGI_MAX_ITEMS) || nodeCount > static_cast<uint64_t>(PGI_MAX_ITEMS)) {
        return false;
    }
    result->processGroupType = static_cast<int32_t>(type);
    // The chain stops at the first failure. The comma expression at its end yields true, so that a
    // standalone value of 0 does not count as one.
    return readItems(groupCount, GROUP_ID_ITEM_TYPE, GROUP_ID_ITEM, result->groupIdItems, &result->groupIdItemCount,
                     reader) &&
           readItems(nodeCount, NODE_ID_ITEM_TYPE, NODE_ID_ITEM, result->nodeIdItems, &result->nodeIdItemCount,
                     reader) &&
           inproc_getStringValueIntoBuffer(PG_NAME, result->groupName, PGI_NAME_SIZE, reader) &&
           inproc_getStringValueIntoBuffer(NODE_NAME, result->nodeName, PGI_NAME_SIZE, reader) &&
           inproc_getStringValueIntoBuffer(HOST_GROUP, result->hostGroup, PGI_NAME_SIZE, reader) &&
           inproc_internalGetValue(STANDALONE_MODE, &standalone, reader) &&
           (result->standalone = static_cast<uint8_t>(standalone != 0), true);
}

// A missing key and a stored 0 look the same to the caller.
uint64_t optionalValue(uint64_t key, InProcStoreReader* reader) {
    uint64_t value = 0;
    return inproc_internalGetValue(key, &value, reader) ? value : 0;
}

// Can't fail: a store without these keys gives zeros and false. The per-agent values use indexed
// keys; type 1 of GROUP_ID_RESULT_SHOULD_INJECT is (1 << 32) | 48.
void readOptional(ProcessGroupIdResult* result, InProcStoreReader* reader) {
    for (uint32_t type = 0; type < static_cast<uint32_t>(PGI_AGENT_TYPE_COUNT); ++type) {
        result->shouldInject[type] =
            static_cast<uint8_t>(optionalValue(inproc_indexedKey(GROUP_ID_RESULT_SHOULD_INJECT, type), reader) != 0);
        result->injectionDecision[type] =
            static_cast<int32_t>(optionalValue(inproc_indexedKey(GROUP_ID_RESULT_INJECTION_DECISION, type), reader));
        result->injectionDecisionId[type] =
            static_cast<int64_t>(optionalValue(inproc_indexedKey(GROUP_ID_RESULT_INJECTION_DECISION_ID, type), reader));
    }
    result->ruleMatched = static_cast<uint8_t>(optionalValue(GROUP_ID_RESULT_RULE_MATCHED, reader) != 0);
    result->ruleId = static_cast<int64_t>(optionalValue(GROUP_ID_RESULT_RULE_ID, reader));
    result->ruleResult = static_cast<uint8_t>(optionalValue(GROUP_ID_RESULT_RULE_RESULT, reader) != 0);
}

}  // namespace

int processgroupid_readResultWithReader(ProcessGroupIdResult* result, InProcStoreReader* reader) {
    if (result == nullptr) return 3;
    // Cleared before anything can fail, so that the release after a half-finished read meets only
    // null pointers and values set by readItems.
    std::memset(result, 0, sizeof *result);
    if (reader == nullptr) return 1;
    if (!readRequired(result, reader)) {
        processgroupid_freeResult(result);
        std::memset(result, 0, sizeof *result);
        return 2;
    }
    readOptional(result, reader);
    return 0;
}

int processgroupid_readResultFromInProcStore(ProcessGroupIdResult* result, pid_t pid) {
    if (result == nullptr) return 3;
    // Needed here as well, because a store that can't be opened returns before the inner call
    // would clear the result.
    std::memset(result, 0, sizeof *result);
    InProcStoreReader* reader = nullptr;
    if (!inproc_InternalInitReading(pid, &reader)) return 1;
    int status = processgroupid_readResultWithReader(result, reader);
    // The result holds copies of the strings, so it stays valid after the reader is gone.
    inproc_finishReading(pid, reader);
    return status;
}

}  // namespace processgroupid
