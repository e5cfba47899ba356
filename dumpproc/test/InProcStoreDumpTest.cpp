// The in-process store modes: through the program on a child that created its
// store through the process-group library, and the store reader on forged
// stores.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestConfigFile.h"
#include "dumpproc/InProcStoreDump.h"
#include "processgroupid/InProcStore.h"
#include "processgroupid/InProcStoreReader.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

using namespace dumpproc;

namespace {

std::string inprocProgram() { return testsupport::buildPath("dumpproc/kestrovadumpproc"); }

// Fills the pid into the first "@PID@" of the expected text. Without the marker, find returns npos
// and replace throws. The print mode has no process to name, so its tests pass 0.
std::string golden(int pid) {
    std::string text = testsupport::readFile(testsupport::testDataPath("inproc-store.txt"));
    text.replace(text.find("@PID@"), 5, std::to_string(pid));
    return text;
}

// In directory, where one is given (a file named relative to it stays short
// in the log, whose lines are cut at 256 bytes however long the checkout's path).
int runProgram(const std::string& arguments, const std::string& directory = "") {
    // The configuration and program paths are used after the cd, so they must also hold from the
    // other directory. The arguments are split by the shell, hence paths in them must have no
    // blanks.
    return testsupport::runShell((directory.empty() ? "" : "cd " + directory + " && ") + "ZELUM_PA_CONFIG_PATH=" +
                                 dumpproc_test::configPath() + " " + inprocProgram() + " " + arguments + " > /dev/null")
        .exitCode;
}

// The used part of a live store, read straight from the process's memory.
std::string storeBytes(int pid, uint64_t address) {
    // Offsets in /proc/<pid>/mem are the process's virtual addresses, so pread can go straight to
    // the store.
    int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (fd < 0) return "cannot open mem";
    uint64_t used = 0;
    std::string bytes;
    // The used size is the eight-byte number 16 bytes into the store. It is accepted below 2 MiB
    // (1 << 21), so a wrong address cannot ask for a huge buffer.
    if (::pread(fd, &used, sizeof used, static_cast<off_t>(address + 16)) == sizeof used && used < (1 << 21)) {
        bytes.resize(used);
        // A short read gives an empty result rather than a store with a zero-filled tail.
        if (::pread(fd, &bytes[0], used, static_cast<off_t>(address)) != static_cast<ssize_t>(used)) bytes.clear();
    }
    ::close(fd);
    return bytes;
}

// Does not follow links. A missing file gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

// Dumps one live store as binary and as text, then reads it back from a larger file and from a
// core. The binary dump is compared with the process's own memory, the three text results with the
// same expected file.
TEST(InProcStoreDumpTest, dumpsTheStoreOfARunningProcess) {
    testsupport::ScratchDirectory scratch("kestrova-inproc");
    const std::string out = scratch.makeDirectory("out", 0700);
    const std::string raw = scratch.makeDirectory("raw", 0700);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // gcore copies a sanitizer process's shadow memory for minutes.
    const bool haveGcore = false;
#else
    // gcore is optional; without it the last part of the test is skipped.
    const bool haveGcore = testsupport::runShell("command -v gcore > /dev/null").exitCode == 0;
#endif
    // Set in the callback and used after the child has gone, to name its files. If the callback
    // never ran it stays 0, which is asserted below.
    int childPid = 0;
    testsupport::runProgram(
        testsupport::helperPath("StoreChild"), {"StoreChild"}, {}, "", [&](pid_t pid, const std::string& output) {
            childPid = pid;
            // The child prints "ready " and the store's address in hex; strtoull stops at the
            // first character that is no hex digit.
            const uint64_t address = std::strtoull(output.c_str() + std::strlen("ready "), nullptr, 16);
            const std::string id = std::to_string(pid);
            // A failing ASSERT inside the callback leaves the callback, not the test, which then
            // goes on with the checks after it.
            ASSERT_EQ(0, runProgram("-inproc " + id + " -out " + out));
            const std::string binary = out + "/inproc_" + id + ".bin";
            const std::string live = storeBytes(pid, address);
            // Makes sure the comparison below is about real content: two empty strings would be
            // equal too.
            ASSERT_GT(live.size(), processgroupid::INPROC_DATA_OFFSET);
            EXPECT_TRUE(live == testsupport::readFile(binary));
            EXPECT_EQ(0600u, modeOf(binary));

            ASSERT_EQ(0, runProgram("-inproctxt " + id + " -out " + out));
            EXPECT_EQ(golden(pid), testsupport::readFile(out + "/inproc_" + id + ".txt"));

            if (haveGcore) {
                // The core has to be taken while the child still lives. gcore adds a dot and the
                // pid to the prefix, giving the raw/core.<pid> opened later.
                EXPECT_EQ(0, testsupport::runShell("gcore -o " + raw + "/core " + id + " > /dev/null 2>&1").exitCode);
            }
        });
    ASSERT_NE(0, childPid);

    // A copy embedded at offset 4096 of a larger file: every value offset
    // counts from the header.
    const std::string binary = testsupport::readFile(out + "/inproc_" + std::to_string(childPid) + ".bin");
    // The reader has to find the header behind 4096 bytes of filler, and the 100 bytes after the
    // store must not show up in the output.
    const std::string embedded = scratch.write("embedded.bin", std::string(4096, 'M') + binary + std::string(100, 'Q'));
    const std::string printed = scratch.makeDirectory("printed", 0700);
    ASSERT_EQ(0, runProgram("-inprocprint " + embedded + " -out " + printed));
    EXPECT_EQ(golden(0), testsupport::readFile(printed + "/inproc.txt"));

    // The skip returns from the test here, after the checks above have already counted.
    if (!haveGcore) GTEST_SKIP() << "no gcore here (or a sanitizer build): the core case was not run";
    const std::string core = raw + "/core." + std::to_string(childPid);
    // Both prints must give the same text, so the earlier output is removed first; otherwise a
    // second run that wrote nothing would pass.
    ASSERT_EQ(0, ::unlink((printed + "/inproc.txt").c_str()));
    ASSERT_EQ(0, runProgram("-inprocprint " + core + " -out " + printed));
    EXPECT_EQ(golden(0), testsupport::readFile(printed + "/inproc.txt"));
}

TEST(InProcStoreDumpTest, aProcessWithoutAStoreFails) {
    testsupport::ScratchDirectory scratch("kestrova-inproc");
    const std::string out = scratch.makeDirectory("out", 0700);
    // The shell reports that it has started and then waits in cat, so the process is alive but has
    // never created a store.
    testsupport::runChild({"/bin/sh", "-c", "echo started; cat"}, {}, [&](pid_t pid) {
        const std::string id = std::to_string(pid);
        EXPECT_EQ(1, runProgram("-inproctxt " + id + " -out " + out));
        EXPECT_EQ(1, runProgram("-inproc " + id + " -out " + out));
        // The program writes its log into the directory given with -out, for failed runs too.
        const std::string log = testsupport::readFile(out + "/vemordumpproc.log");
        EXPECT_NE(std::string::npos, log.find("Failed to get inproc store for pid " + id + ": 1")) << log;
        EXPECT_FALSE(testsupport::readFile(out + "/inproc_" + id + ".txt").size() > 0);
    });
    // A file without a store header.
    scratch.write("plain.bin", std::string(10000, 'x'));
    EXPECT_EQ(1, runProgram("-inprocprint plain.bin -out " + out, scratch.path()));
    const std::string log = testsupport::readFile(out + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Failed to get inproc store for \"plain.bin\": 1")) << log;
}

TEST(InProcStoreDumpTest, outputsAreNeverWrittenThroughALink) {
    testsupport::ScratchDirectory scratch("kestrova-inproc");
    const std::string target = scratch.write("target", "keep");
    const std::string link = scratch.at("inproc.txt");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    // The link leads to an ordinary file and /dev/null is a device: either kind of path is refused
    // with an exception, before anything is written.
    EXPECT_THROW(dumpproc_openFileOrThrow(link), std::runtime_error);
    EXPECT_THROW(dumpproc_openFileOrThrow("/dev/null"), std::runtime_error);
    EXPECT_EQ("keep", testsupport::readFile(target));
}

namespace {

// A forged store image: header, used size, slots from offset 32.
struct ForgedStore {
    // The image has the full store size and starts zeroed, so a slot that was not filled reads as
    // key 0 and value 0.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(processgroupid::INPROC_STORE_SIZE, 0);
    // Index of the next slot to fill, moved on by slot().
    size_t slots = 0;

    // Makes a store the reader accepts: magic, version, and a used size that ends where the data
    // begins. The cases then spoil single fields.
    ForgedStore() {
        std::memcpy(bytes.data(), processgroupid::INPROC_MAGIC, 8);
        put(8, processgroupid::INPROC_VERSION);
        put(processgroupid::INPROC_USED_SIZE_OFFSET, processgroupid::INPROC_DATA_OFFSET);
    }
    // Stores eight bytes in the machine's own order. There is no range check, so offset + 8 must
    // not exceed the store size.
    void put(size_t offset, uint64_t value) { std::memcpy(bytes.data() + offset, &value, 8); }
    // A slot takes 16 bytes, key first. With the slots beginning at 32, the second has its key at
    // 48 and its value at 56.
    void slot(uint64_t key, uint64_t value) {
        put(processgroupid::INPROC_SLOTS_OFFSET + slots * 16, key);
        put(processgroupid::INPROC_SLOTS_OFFSET + slots * 16 + 8, value);
        ++slots;
    }
    // Returns -1 when the reader does not accept the header, otherwise the status of the walk over
    // the slots.
    int items(std::vector<InProcStoreItem>& list) const {
        processgroupid::InProcStoreReader* reader = nullptr;
        if (!processgroupid::inproc_initReadingFromBytes(bytes.data(), bytes.size(), &reader)) return -1;
        int status = dumpproc_readStoreItems(reader, list);
        processgroupid::inproc_finishReading(0, reader);
        return status;
    }
};

}  // namespace

TEST(InProcStoreDumpTest, theItemReaderTrustsNothingInTheStore) {
    {
        // Text offsets and lengths outside the store, a huge instance, an
        // unnamed id and a used size beyond the store.
        ForgedStore store;
        store.put(16, UINT64_MAX);
        // The name starts two bytes before the store's end and claims 100 bytes, so it would run
        // 98 bytes past it.
        store.slot(processgroupid::PG_NAME, processgroupid::INPROC_STORE_SIZE - 2);
        store.slot(processgroupid::PG_NAME_LENGTH, 100);
        // Here the sum itself overflows: UINT64_MAX - 4 + 8 wraps round to 3, which a plain check
        // of offset + length against the size would let through.
        store.slot(processgroupid::EXE_PATH, UINT64_MAX - 4);
        store.slot(processgroupid::EXE_PATH_LENGTH, 8);
        // The instance sits in the key's bits from 32 upwards, the key id below them.
        store.slot((uint64_t{0xFFFFFF} << 32) | processgroupid::PGID, 9);
        store.slot(77, 5);
        store.slot(processgroupid::EMPTY, 0);
        std::vector<InProcStoreItem> items;
        ASSERT_EQ(STORE_READ_OK, store.items(items));
        // The two texts and their lengths yield no item, nor does the free slot. What remains
        // comes in slot order, and the id without a name is kept.
        ASSERT_EQ(2u, items.size());
        EXPECT_EQ(processgroupid::PGID, items[0].keyId);
        EXPECT_EQ(0xFFFFFFu, items[0].instance);
        EXPECT_EQ("9 (0x0000000000000009)", items[0].text);
        EXPECT_EQ(77u, items[1].keyId);
    }
    {
        // No end key anywhere: the walk stops at the slot table's end.
        ForgedStore store;
        for (size_t i = 0; i < processgroupid::INPROC_SLOT_COUNT; ++i) store.slot(processgroupid::STANDALONE_MODE, 1);
        std::vector<InProcStoreItem> items;
        ASSERT_EQ(STORE_READ_OK, store.items(items));
        // The same key in each slot yields a single item, so repeated keys are not listed twice.
        EXPECT_EQ(1u, items.size());
    }
    {
        // Only free slots, or a used size too small for one slot.
        ForgedStore store;
        store.slot(processgroupid::EMPTY, 0);
        std::vector<InProcStoreItem> items;
        EXPECT_EQ(STORE_EMPTY_OR_FAILED, store.items(items));
        store.slot(processgroupid::PGID, 1);
        // A used size of 40 ends in the middle of the first slot (32 to 47), after its key. The
        // PGID entry in the second slot is real but lies beyond the used part, so it must not be
        // read.
        store.put(16, 40);
        EXPECT_EQ(STORE_EMPTY_OR_FAILED, store.items(items));
    }
}
