/*
 * Tests a store that a process keeps in its own memory and that others find and read by pid. In
 * most tests a helper child, steered by PGI_HELPER_MODE, sets up the store, and the runProgram
 * callback gathers bytes, mappings or a decoded result while the child is alive; most checks
 * follow once it has returned. The remaining tests need no child: one fills this process's own
 * store to its limits, and one hands forged images straight to the reader.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "PgiTestSupport.h"
#include "StoreImage.h"
#include "processgroupid/InProcStoreReader.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/writer/InProcStoreWriter.h"

using namespace processgroupid;

namespace {

std::string helper() { return helperPath("PgiChildHelper"); }

// Parses the hexadecimal number right after the marker and stops at the first character that is no
// hex digit. A missing marker gives 0.
uint64_t addressAfter(const std::string& output, const std::string& marker) {
    size_t at = output.find(marker);
    return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + marker.size(), nullptr, 16);
}

// In /proc/<pid>/mem the file offset is the virtual address in that process. The vector is cut to
// what was really read, so a failed open or read gives an empty one and a short read shows in its
// size.
std::vector<uint8_t> readMemory(pid_t pid, uint64_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? pread(fd, bytes.data(), length, static_cast<off_t>(address)) : -1;
    if (fd >= 0) close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// Copies the bytes because the offset need not be aligned for a uint64_t. There is no bounds
// check: the caller must make sure that offset + 8 lies within the bytes.
uint64_t at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
}

// Ends the reading when the scope is left, which also covers the early return of a failed ASSERT_.
struct ReaderHolder {
    InProcStoreReader* reader = nullptr;
    ~ReaderHolder() { inproc_finishReading(0, reader); }
};

// Reads up to the end of the output and then waits for the command in pclose. Only standard output
// is collected, the exit status is ignored, and a failed popen gives an empty string.
std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

}  // namespace

TEST(InProcStoreTest, aFreshStoreIsLaidOutToTheByte) {
    std::vector<uint8_t> bytes;
    std::string maps;
    uint64_t address = 0;
    runProgram(helper(), {"x"}, {"PGI_HELPER_MODE=fresh"}, "", [&](pid_t pid, const std::string& output) {
        address = addressAfter(output, "ready ");
        bytes = readMemory(pid, address, INPROC_DATA_OFFSET);
        maps = readFile("/proc/" + std::to_string(pid) + "/maps");
    });
    // Has to stop the test on a short read, since the at() calls below would run past the vector.
    ASSERT_EQ(INPROC_DATA_OFFSET, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "MAQESTON", 8));
    EXPECT_EQ(2u, at(bytes, 8));
    // The offset where the next buffer will be stored. In a fresh store it lies right behind the
    // slot table: 32 bytes of header + 513 slots * 16 bytes = 8240.
    EXPECT_EQ(8240u, at(bytes, 16));
    EXPECT_EQ(0u, at(bytes, 24));
    for (size_t i = 0; i < 512; ++i) {
        // A slot is an 8-byte key followed by its 8-byte value; key 1 marks a free slot.
        ASSERT_EQ(1u, at(bytes, 32 + 16 * i)) << i;
        ASSERT_EQ(0u, at(bytes, 40 + 16 * i)) << i;
    }
    // The 513th slot, at offset 8224, has key 0 and ends the table.
    EXPECT_EQ(0u, at(bytes, 32 + 16 * 512));
    EXPECT_EQ(0u, at(bytes, 40 + 16 * 512));
    // A read-only page right before the store, which starts a writable mapping.
    char guard[64];
    // For a store at 7f0000001000 this looks for "7f0000000000-7f0000001000 r--p", the form in
    // which maps lists a range and its rights.
    std::snprintf(guard, sizeof guard, "%lx-%lx r--p", static_cast<unsigned long>(address - 4096),
                  static_cast<unsigned long>(address));
    EXPECT_NE(std::string::npos, maps.find(guard)) << maps;
    char store[32];
    // The newline ties the match to the start of a line, so the address must begin a mapping and
    // cannot be the tail of a longer number.
    std::snprintf(store, sizeof store, "\n%lx-", static_cast<unsigned long>(address));
    EXPECT_NE(std::string::npos, maps.find(store));
}

TEST(InProcStoreTest, aChildWritesItsResultAndTheParentReadsIt) {
    ScratchDirectory dir;
    ProcessGroupIdResult read{};
    std::string output;
    std::string exePath, workDir;
    runProgram(helper(), {"x", "--port", "80"}, {"PGI_HELPER_MODE=store"}, dir.path(),
               [&](pid_t pid, const std::string& out) {
                   output = out;
                   read = processgroupid_calculateForProcessFromInProcStore(pid);
                   ReaderHolder holder;
                   // A failed ASSERT_ in here leaves only the callback; the checks after
                   // runProgram still run on what was gathered so far.
                   ASSERT_TRUE(inproc_InternalInitReading(pid, &holder.reader));
                   char* text = nullptr;
                   size_t length = 0;
                   // The text is allocated for the caller, who frees it, and the length counts the
                   // stored NUL.
                   ASSERT_TRUE(inproc_getStringValue(EXE_PATH, &text, &length, holder.reader));
                   exePath.assign(text, length);
                   std::free(text);
                   char buffer[4096];
                   ASSERT_TRUE(inproc_getStringValueIntoBuffer(WORKDIR, buffer, sizeof buffer, holder.reader));
                   workDir = buffer;
               });
    // The helper prints its ids in hexadecimal, separated by white space, in the order read here.
    std::istringstream fields(output);
    std::string groupId, nodeId, groupInstanceId, hostId, own;
    fields >> groupId >> nodeId >> groupInstanceId >> hostId >> own;
    EXPECT_EQ("own-store", own);  // the child itself reads its result from its store
    EXPECT_EQ(0, read.invalid);
    EXPECT_EQ(std::strtoull(groupId.c_str(), nullptr, 16), read.groupId);
    EXPECT_EQ(std::strtoull(nodeId.c_str(), nullptr, 16), read.nodeId);
    EXPECT_EQ(std::strtoull(groupInstanceId.c_str(), nullptr, 16), read.groupInstanceId);
    EXPECT_EQ(std::strtoull(hostId.c_str(), nullptr, 16), read.hostId);
    EXPECT_STREQ("PgiChildHelper", read.groupName);
    EXPECT_STREQ("shop", read.hostGroup);
    EXPECT_EQ(1, read.standalone);
    ASSERT_EQ(2u, read.groupIdItemCount);
    EXPECT_STREQ("PgiChildHelper", read.groupIdItems[0].value);
    EXPECT_EQ(1, read.groupIdItems[0].isPath);
    EXPECT_EQ(uint32_t(PGI_KEY_HOST_GROUP), read.groupIdItems[1].key);
    ASSERT_EQ(2u, read.nodeIdItemCount);  // the path and the ignored command line
    EXPECT_EQ(helper(), read.nodeIdItems[0].value);
    EXPECT_EQ(uint32_t(PGI_KEY_COMMAND_LINE_ARGS), read.nodeIdItems[1].key);
    EXPECT_EQ(4, read.injectionDecision[11]);
    // exePath was assigned by length and so ends in a NUL character; c_str() drops it for this
    // comparison, and the next check counts it.
    EXPECT_EQ(helper(), std::string(exePath.c_str()));
    EXPECT_EQ(exePath.size(), helper().size() + 1);  // stored with its NUL
    EXPECT_EQ(dir.path(), workDir);
    processgroupid_freeResult(&read);
}

TEST(InProcStoreTest, gdbSeesTheMagicIndependently) {
    if (access("/usr/bin/gdb", X_OK) != 0) GTEST_SKIP() << "gdb is not installed";
    std::string gdb;
    runProgram(helper(), {"x"}, {"PGI_HELPER_MODE=fresh"}, "", [&](pid_t pid, const std::string& output) {
        uint64_t address = addressAfter(output, "ready ");
        char command[256];
        // -nx keeps gdb's init files from changing the output, and x/8c prints eight bytes as
        // characters. gdb attaches to the child, so this must run inside the callback.
        std::snprintf(command, sizeof command, "gdb -nx -p %d -batch -ex 'x/8c 0x%lx' 2>/dev/null", pid,
                      static_cast<unsigned long>(address));
        gdb = runCommand(command);
    });
    std::string letters;
    // gdb prints each character as its code and its letter with tabs between them: 77 'M', then 65
    // 'A', up to 78 'N'. The last tab is removed because nothing follows the final letter.
    for (char c : std::string("MAQESTON")) letters += std::to_string(static_cast<int>(c)) + " '" + c + "'\t";
    letters.pop_back();
    EXPECT_NE(std::string::npos, gdb.find(letters)) << gdb;
}

TEST(InProcStoreTest, storesOfAnotherShapeMagicOrVersion) {
    RecordingSink sink;
    ProcessGroupIdResult decoy{};
    runProgram(helper(), {"x"}, {"PGI_HELPER_MODE=decoy"}, "",
               [&](pid_t pid, const std::string&) { decoy = processgroupid_calculateForProcessFromInProcStore(pid); });
    EXPECT_EQ(0, decoy.invalid);  // the mapping with another magic is skipped
    // A zeroed result has invalid 0 as well, so it is the name that shows a store was really read.
    EXPECT_STREQ("PgiChildHelper", decoy.groupName);
    processgroupid_freeResult(&decoy);

    pid_t versionPid = 0;
    ProcessGroupIdResult unknown{};
    runProgram(helper(), {"x"}, {"PGI_HELPER_MODE=version3"}, "", [&](pid_t pid, const std::string&) {
        // Kept for the check after the run, because the expected log message contains the pid.
        versionPid = pid;
        unknown = processgroupid_calculateForProcessFromInProcStore(pid);
    });
    EXPECT_EQ(1, unknown.invalid);
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "Failed to init mmap: unknown version found (" + std::to_string(versionPid) +
                                            "): status: 1, errno 0"));

    ProcessGroupIdResult none{};
    runProgram(helper(), {"x"}, {"PGI_HELPER_MODE=wait"}, "",
               [&](pid_t pid, const std::string&) { none = processgroupid_calculateForProcessFromInProcStore(pid); });
    EXPECT_EQ(1, none.invalid);
    EXPECT_TRUE(sink.hasPrefix(PGI_LOG_DEBUG, "Failed to init mmap: start address not found"));
}

TEST(InProcStoreTest, anInvalidResultLeavesOnlyHostIdInputAndStandalone) {
    uint64_t hostId = 0, groupId = 0;
    // Each flag starts as the opposite of what is expected, so a callback that did not run cannot
    // pass for a success.
    bool hasHost = false, hasGroup = true, hasExe = false;
    int status = -1;
    runProgram(helper(), {"x"}, {"PGI_HELPER_MODE=invalid"}, "", [&](pid_t pid, const std::string&) {
        ProcessGroupIdResult result;
        status = processgroupid_readResultFromInProcStore(&result, pid);
        ReaderHolder holder;
        ASSERT_TRUE(inproc_InternalInitReading(pid, &holder.reader));
        hasHost = inproc_internalGetValue(HOSTID, &hostId, holder.reader);
        hasGroup = inproc_internalGetValue(PGID, &groupId, holder.reader);
        // For a string key the slot value is an offset into the store, not the text; only its
        // presence matters here.
        uint64_t offset;
        hasExe = inproc_internalGetValue(EXE_PATH, &offset, holder.reader);
    });
    EXPECT_EQ(2, status);
    EXPECT_TRUE(hasHost);
    EXPECT_EQ(0x99u, hostId);
    EXPECT_FALSE(hasGroup);
    EXPECT_TRUE(hasExe);
    EXPECT_EQ(3, processgroupid_readResultFromInProcStore(nullptr, getpid()));
}

// The only test that writes into this process's own store.
TEST(InProcStoreTest, dataAreaAndSlotTableLimits) {
    RecordingSink sink;
    ASSERT_TRUE(inproc_initStore());
    uint8_t* store = inproc_getStoreStart();
    uint64_t next;
    std::memcpy(&next, store + 16, 8);
    // The free part of the data area, from the next write offset to the end of the store.
    size_t remaining = INPROC_STORE_SIZE - next;
    std::vector<uint8_t> bytes(remaining + 1, 'x');
    // One byte too many must be refused without moving the write offset, or the exact fit two
    // lines below would fail.
    EXPECT_FALSE(inproc_setBuffer32(16, bytes.data(), remaining + 1));
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "Could not set value for key 16 in store. (buffer too long)"));
    EXPECT_TRUE(inproc_setBuffer32(16, bytes.data(), remaining));
    std::memcpy(&next, store + 16, 8);
    EXPECT_EQ(INPROC_STORE_SIZE, next);
    // The data area is now full, so even a single byte is refused.
    EXPECT_FALSE(inproc_setBuffer32(6, bytes.data(), 1));

    int stored = 0;
    uint32_t index = 0;
    // Each index makes a new key and takes a new slot. These numbers sit in the slot itself, so
    // the full data area does not stop them; the loop ends when no slot is free.
    while (inproc_setIndexedValue(1000, index, index)) {
        ++stored;
        ++index;
    }
    EXPECT_LT(stored, 512);
    // After the loop, index is the one that was refused, so the warning must name its key.
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "Could not set value for key " +
                                              std::to_string(inproc_indexedKey(1000, index)) + " in store"));
    EXPECT_TRUE(inproc_setIndexedValue(1000, 0, 42));  // an existing key can always be set again
    EXPECT_FALSE(inproc_setValue(END, 1));
    EXPECT_FALSE(inproc_setValue(EMPTY, 1));
    // The own process finds its full store and still reads from it.
    ReaderHolder holder;
    ASSERT_TRUE(inproc_InternalInitReading(getpid(), &holder.reader));
    uint64_t value = 0;
    EXPECT_TRUE(inproc_internalGetValue(inproc_indexedKey(1000, 0), &value, holder.reader));
    // Index 0 was first stored with the value 0, so 42 shows that the second write replaced it.
    EXPECT_EQ(42u, value);
}

TEST(InProcStoreTest, forgedStoresFailWithoutReadingOutOfBounds) {
    using Forge = void (*)(StoreImage&);
    struct Case {
        const char* what;
        Forge forge;
        int status;
    };
    // The first case is valid, which shows that the others fail because of what was forged in
    // them. Status 2 means that the result was refused.
    const Case cases[] = {
        {"well formed", [](StoreImage& i) { i.setMinimalResult(); }, 0},
        {"11 group items", [](StoreImage& i) { i.setMinimalResult(11); }, 2},
        {"name offset past the end",
         [](StoreImage& i) {
             // The length of 4 is harmless; the offset alone must be enough to refuse the name.
             i.set(PG_NAME, INPROC_STORE_SIZE + 10);
             i.set(PG_NAME_LENGTH, 4);
             i.setMinimalResult();
         },
         2},
        {"length wrapping around",
         [](StoreImage& i) {
             i.set(PG_NAME, 9000);
             // 9000 + UINT64_MAX - 100 wraps around to 8899, less than the offset itself, so a
             // check of the plain sum against the store size could be fooled.
             i.set(PG_NAME_LENGTH, UINT64_MAX - 100);
             i.setMinimalResult();
         },
         2},
        {"no end slot",
         [](StoreImage& i) {
             // Every slot gets a key from 5000 up, so a search meets no end mark and has to stop
             // at the size of the table.
             for (size_t s = 0; s < INPROC_SLOT_COUNT; ++s) i.putSlot(s, 5000 + s, s);
         },
         2},
    };
    for (const Case& c : cases) {
        StoreImage image;
        c.forge(image);
        ReaderHolder holder;
        ASSERT_TRUE(inproc_initReadingFromBytes(image.bytes().data(), image.bytes().size(), &holder.reader));
        // Left uninitialized, so the read must fill it even when it fails: the item count is
        // checked and the result freed in either case.
        ProcessGroupIdResult result;
        EXPECT_EQ(c.status, processgroupid_readResultWithReader(&result, holder.reader)) << c.what;
        if (c.status == 0) {
            EXPECT_STREQ("server", result.groupName) << c.what;
            EXPECT_EQ(1, result.groupIdItems[0].isPath);
            EXPECT_EQ(1, result.nodeIdItems[0].ignored);
            EXPECT_EQ(17u, result.nodeIdItems[0].key);
        } else {
            EXPECT_EQ(0u, result.groupIdItemCount);
        }
        processgroupid_freeResult(&result);
    }
    StoreImage image;
    ReaderHolder holder;
    ASSERT_TRUE(inproc_initReadingFromBytes(image.bytes().data(), image.bytes().size(), &holder.reader));
    // Created after the forged cases, so the warning below must come from the read that follows.
    RecordingSink sink;
    uint8_t buffer[16];
    // The read starts inside the store, but 8 of its 16 bytes lie past the end, so it must be
    // refused as a whole.
    EXPECT_FALSE(readIntoBuffer(buffer, 16, INPROC_STORE_SIZE - 8, holder.reader));
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "tried to read value out of bounds"));
    // The refusal does not spoil the reader; a read within bounds still works.
    EXPECT_TRUE(readIntoBuffer(buffer, 8, 0, holder.reader));
    EXPECT_EQ(0, std::memcmp(buffer, "MAQESTON", 8));
}
