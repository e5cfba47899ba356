// Reads the in-process store of the calling or another process: finds it in
// /proc/<pid>/maps by its shape and magic and reads it through the process's
// memory file (or a copy made by a ptrace-attached child). One reader serves
// one reading on one thread; every offset and length read from the store is
// checked against the store's bounds before use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "processgroupid/InProcStore.h"
#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

struct InProcSearchOutcome {
    int error;
    const char* message;
    int status;  // 0 found, 1 not found or not readable as expected, 2 error
};

struct InProcStoreReader {
    uint64_t start;  // store start in the memory file, or the copy's address
    uint64_t end;    // end of the store mapping
    int memFd;       // -1 when reading a copy
    bool attached;
    pid_t pid;
    void* copy;  // private copy of the store, NULL when reading the target
    size_t copyLength;
    bool slotsLoaded;
    uint8_t slots[INPROC_SLOT_COUNT * INPROC_SLOT_SIZE];
};

InProcSearchOutcome searchMMapStartAddress(pid_t pid, uint64_t* start, uint64_t* end);
// Opens the store of pid; *reader is released with inproc_finishReading.
[[nodiscard]] bool inproc_InternalInitReading(pid_t pid, InProcStoreReader** reader);
// Opens a reader over a copy of store bytes (a dump of a store).
[[nodiscard]] bool inproc_initReadingFromBytes(const void* bytes, size_t length, InProcStoreReader** reader);
// Opens a reader over the first store found in a file (a binary copy of a
// store, a core file): its header's file offset becomes the store start.
[[nodiscard]] bool inproc_InternalInitReadingFromFile(const char* path, InProcStoreReader** reader);
// The file offset of the first store header in the descriptor's file, from
// offset 0 on; -1 when there is none or reading fails.
int64_t inproc_findStoreHeader(int fd);
void inproc_finishReading(pid_t pid, InProcStoreReader* reader);
// The store's used size as it records it (not checked against the store).
[[nodiscard]] bool inproc_InternalGetInprocSize(uint64_t* size, InProcStoreReader* reader);

[[nodiscard]] bool inproc_internalGetValue(uint64_t key, uint64_t* value, InProcStoreReader* reader);
// Reads length bytes at offset from the store start; false when they lie
// outside the store.
[[nodiscard]] bool readIntoBuffer(void* buffer, size_t length, uint64_t offset, InProcStoreReader* reader);
// true (and a warning) when the range would reach the end of the store mapping.
[[nodiscard]] bool inproc_checkBounds(uint64_t offset, uint64_t length, const InProcStoreReader* reader);
// A newly allocated (free()) NUL-terminated copy of the buffer under key.
[[nodiscard]] bool inproc_getStringValue(uint64_t key, char** item, size_t* length, InProcStoreReader* reader);
[[nodiscard]] bool inproc_getStringValueIntoBuffer(uint64_t key, char* buffer, size_t size, InProcStoreReader* reader);

// 0 read, 1 store not readable, 2 a required key missing or unreadable, 3 NULL
// result.
int processgroupid_readResultFromInProcStore(ProcessGroupIdResult* result, pid_t pid);
int processgroupid_readResultWithReader(ProcessGroupIdResult* result, InProcStoreReader* reader);

}  // namespace processgroupid
