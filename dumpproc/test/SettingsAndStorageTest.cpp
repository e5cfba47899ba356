#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestConfigFile.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/settings/InstanceSlots.h"
#include "dumpproc/settings/Storage.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/FileDescriptor.h"

using namespace dumpproc;
using dumpproc_test::ConfigFile;
using dumpproc_test::configPath;

namespace {

const uint64_t GROUP = 0x00ab00cd00ef0012ULL;
const uid_t PERSON = 1000;

}  // namespace

TEST(SettingsTest, readsTheSettingsTableFromTheConfigurationFile) {
    ConfigFile file(testsupport::readFile(testsupport::testDataPath("vemoragentproc.conf")));
    DumpSettings settings = dumpproc_readSettings(false);
    EXPECT_TRUE(settings.forceDump);
    EXPECT_FALSE(settings.preventDump);
    EXPECT_TRUE(settings.removeDump);
    EXPECT_FALSE(settings.disableDump);  // "yes" is no boolean: the default
    EXPECT_EQ(0u, settings.maxParallelInstanceCount);
    EXPECT_EQ(7u, settings.maxTotalInstanceCount);
    EXPECT_EQ(3000000000u, settings.childUserIdBase);
    EXPECT_EQ(0, settings.reduceCoreFile);
    EXPECT_FALSE(dumpproc_shouldReduceCoreFile(settings, DUMP_REDUCE_THRESHOLD * 4));
    EXPECT_EQ("/var/log/kestrova/agent", settings.logDir);
    EXPECT_EQ("/var/lib/kestrova/support", settings.supportAlertDir);
    EXPECT_EQ("/var/lib/kestrova/crash", settings.crashReportDir);
    EXPECT_TRUE(settings.noForkBeforePtrace);
    EXPECT_TRUE(settings.cmdLineLimit);
    EXPECT_EQ(0x0123456789abcdefULL, dumpproc_readConfigUnsigned("[general]", "hostID", 16, 7));

    // The run's first read: the same rows, nothing else of the file.
    const DumpSettings switches = dumpproc_readDumpSwitches(false);
    EXPECT_TRUE(switches.forceDump);
    EXPECT_FALSE(switches.preventDump);
    EXPECT_TRUE(switches.removeDump);
    EXPECT_FALSE(switches.noForkBeforePtrace);
    EXPECT_TRUE(switches.logDir.empty());
    EXPECT_EQ(3u, switches.maxParallelInstanceCount);

    // What the steps read as they need it: the numbers and the three-way
    // switch, nothing else.
    const DumpSettings limits = dumpproc_readLimits();
    EXPECT_EQ(0u, limits.maxParallelInstanceCount);
    EXPECT_EQ(7u, limits.maxTotalInstanceCount);
    EXPECT_EQ(90u, limits.maxRunSeconds);
    EXPECT_EQ(4096u, limits.minCoreInputRate);
    EXPECT_EQ(3000000000u, limits.childUserIdBase);
    EXPECT_EQ(0, limits.reduceCoreFile);
    EXPECT_FALSE(limits.forceDump);
    EXPECT_TRUE(limits.logDir.empty());
}

TEST(SettingsTest, defaultsWithoutTheFileOrTheKeys) {
    ::unlink(configPath().c_str());
    (void)configPath();
    DumpSettings settings = dumpproc_readSettings(true);
    EXPECT_TRUE(settings.forceDump);  // the command line's flag
    EXPECT_FALSE(settings.preventDump);
    EXPECT_EQ(3u, settings.maxParallelInstanceCount);
    EXPECT_EQ(16u, settings.maxTotalInstanceCount);
    EXPECT_EQ(300u, settings.maxRunSeconds);
    EXPECT_EQ(1u << 20, settings.minCoreInputRate);
    EXPECT_EQ(DEFAULT_CHILD_ID_BASE, settings.childUserIdBase);
    EXPECT_EQ(-1, settings.reduceCoreFile);
    EXPECT_FALSE(dumpproc_shouldReduceCoreFile(settings, DUMP_REDUCE_THRESHOLD));
    EXPECT_TRUE(dumpproc_shouldReduceCoreFile(settings, DUMP_REDUCE_THRESHOLD + 1));
    EXPECT_TRUE(settings.logDir.empty());
    EXPECT_FALSE(dumpproc_readConfigString("[general]", "logDir"));
    EXPECT_EQ(5u, dumpproc_readConfigUnsigned("[vemordumpproc]", "maxParallelInstanceCount", 10, 5));

    ConfigFile file("[general]\ncmdLineLimit true\n[vemordumpproc]\nmaxParallelInstanceCount 12\nforceDump maybe\n");
    settings = dumpproc_readSettings(false);
    EXPECT_FALSE(settings.cmdLineLimit);  // only "on" limits the command line
    EXPECT_EQ(12u, settings.maxParallelInstanceCount);
    EXPECT_FALSE(settings.forceDump);
}

TEST(StorageTest, rateLimitsAGroupFor1800Seconds) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string path = scratch.at("vemordumpproc.conf");
    const time_t start = 1700000000;
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, start));
    uint64_t age = 0;
    EXPECT_TRUE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, &age, start + 1799));
    EXPECT_EQ(1799u, age);
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, start + 1800));
    // The passing decision stored its time: 1799 s after it is recent again.
    EXPECT_TRUE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, &age, start + 3599));
    EXPECT_EQ(1799u, age);
    EXPECT_NE(std::string::npos, testsupport::readFile(path).find("1000-00ab00cd00ef0012=1700001800"));

    // Without the update flag a passing group is not stored.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP + 1, false, nullptr, start));
    EXPECT_EQ(std::string::npos, testsupport::readFile(path).find("00ab00cd00ef0013"));
    // A stored time in the future counts as long ago.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, false, nullptr, start));
    // Another person's dump of the same group limits no one else, and the
    // group of the old, person-less key is no one's.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON + 1, GROUP, true, nullptr, start + 1801));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, 0, GROUP, false, nullptr, start + 1802));
    EXPECT_TRUE(dumpproc_isRecentDumpAt(path, PERSON + 1, GROUP, false, nullptr, start + 1803));
    testsupport::writeFile(path, "[lastrun]\n00ab00cd00ef0012=" + std::to_string(start) + "\n");
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, false, nullptr, start + 1));

    struct stat status;
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
}

// Every crash looks at the file: only a time stored rewrites it, and never
// over a file that is there but could not be read (another user's, one past
// the size limit), whose records stay.
TEST(StorageTest, onlyAStoredTimeRewritesTheFileAndNeverOneThatCouldNotBeRead) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    const std::string path = scratch.at("vemordumpproc.conf");
    const time_t start = 1700000000;
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, start));
    const std::string text = testsupport::readFile(path);
    struct stat before;
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    EXPECT_TRUE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, start + 1));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP + 1, false, nullptr, start + 1));
    struct stat after;
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);

    ASSERT_EQ(0, ::chown(path.c_str(), 12345, 12345));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP + 2, true, nullptr, start + 2));
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    EXPECT_EQ(12345u, after.st_uid);
    EXPECT_EQ(text, testsupport::readFile(path));
    ASSERT_EQ(0, ::chown(path.c_str(), 0, 0));

    const std::string large = text + ";" + std::string(4 * 1024 * 1024, 'x') + "\n";
    testsupport::writeFile(path, large);
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP + 3, true, nullptr, start + 3));
    EXPECT_TRUE(large == testsupport::readFile(path));
}

TEST(StorageTest, keepsOtherSectionsAndReadsNonNumbersAsZero) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string path = scratch.write(
        "vemordumpproc.conf", "[other]\nname=value\n[lastrun]\n1000-00ab00cd00ef0012=soon\n1000-ffffffffffffffff=12\n");
    {
        Storage storage(path);
        EXPECT_EQ(0u, storage.getLastRun(PERSON, GROUP));
        EXPECT_EQ(12u, storage.getLastRun(PERSON, ~0ULL));
    }
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, 100000));
    std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser()\n"
        "c.read(sys.argv[1])\n"
        "print(c['other']['name'], c['lastrun']['1000-00ab00cd00ef0012'], c['lastrun']['1000-ffffffffffffffff'])\n";
    std::string scriptPath = scratch.write("read.py", script);
    testsupport::ChildResult result = testsupport::runShell("python3 " + scriptPath + " " + path);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("value 100000 12\n", result.output);
}

TEST(StorageTest, corruptOrForeignFilesAreLoggedAndTheRunGoesOn) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string logDirectory = scratch.makeDirectory("log", 0700);
    dumpproc_openLog(logDirectory.c_str());
    std::string path = scratch.write("vemordumpproc.conf", "[lastrun\n=broken=\n");
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, 5000));
    std::string log = testsupport::readFile(logDirectory + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("info    [general   ] Could not open storage file: ")) << log;
    EXPECT_EQ("[lastrun]\n1000-00ab00cd00ef0012=5000\n", testsupport::readFile(path));
    // A "lastrun" key outside any section gives way to the section.
    testsupport::writeFile(path, "lastrun=1\n");
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, 5000));
    EXPECT_EQ("[lastrun]\n1000-00ab00cd00ef0012=5000\n", testsupport::readFile(path));

    // A file of another user is not read, a planted link not written through.
    ASSERT_EQ(0, ::chown(path.c_str(), 12345, 12345));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, PERSON, GROUP, true, nullptr, 5001));
    std::string target = scratch.write("target", "keep");
    std::string linked = scratch.at("linked.conf");
    ASSERT_EQ(0, ::symlink(target.c_str(), linked.c_str()));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(linked, PERSON, GROUP, true, nullptr, 5002));
    EXPECT_EQ("keep", testsupport::readFile(target));

    // A missing directory: the decision stands, the write failure is logged.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(scratch.at("missing/vemordumpproc.conf"), PERSON, GROUP, true, nullptr, 5003));
    log = testsupport::readFile(logDirectory + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Could not write storage file: ")) << log;
}

TEST(StorageTest, pathFollowsTheConfigurationDirectory) {
    const char* base = std::getenv("QV_VAR_CONFIG_DIR");
    std::string expected =
        std::string(base != nullptr ? base : "/var/lib") + "/corvaline/kestrova/agent/config/vemordumpproc.conf";
    EXPECT_EQ(expected, dumpproc_getStoragePath());
}

namespace {

// Holds the byte at offset of the file as another run holds a slot: through
// an open file description of its own.
util::FileDescriptor holdByte(const std::string& file, off_t offset) {
    util::FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    EXPECT_EQ(0, ::fcntl(fd.get(), F_OFD_SETLK, &lock)) << offset;
    return fd;
}

// Over generated persons and slots: every slot has a byte of its own, the
// machine's below every person's, and no two persons' ranges meet.
TEST(InstanceSlotsTest, everySlotHasAByteOfItsOwn) {
    std::mt19937_64 random(130);
    std::set<off_t> seen;
    for (int round = 0; round < 20000; ++round) {
        const uid_t person = round < 4 ? static_cast<uid_t>(UINT32_MAX - round) : static_cast<uid_t>(random());
        const uint64_t slot = round % 5 == 0 ? SLOTS_PER_OWNER - 1 : random() % SLOTS_PER_OWNER;
        const off_t offset = dumpproc_personSlotOffset(person, slot);
        ASSERT_GE(offset, static_cast<off_t>(SLOTS_PER_OWNER)) << person << " " << slot;
        ASSERT_EQ(static_cast<off_t>(slot), offset % static_cast<off_t>(SLOTS_PER_OWNER));
        ASSERT_EQ(static_cast<off_t>(person) + 1, offset / static_cast<off_t>(SLOTS_PER_OWNER));
        ASSERT_LT(dumpproc_machineSlotOffset(slot), static_cast<off_t>(SLOTS_PER_OWNER));
        ASSERT_LT(offset, dumpproc_forwardSlotOffset(0));
        seen.insert(offset);
    }
    EXPECT_GT(seen.size(), 19000u);
}

// The children's id pool: each taker holds a slot no other holds, past every
// person's range, skipping those not usable, until its descriptor closes.
TEST(InstanceSlotsTest, theChildIdPoolGivesEachTakerASlotOfItsOwn) {
    testsupport::ScratchDirectory storage("kestrova-slots");
    EXPECT_GT(dumpproc_childIdSlotOffset(0), dumpproc_personSlotOffset(UINT32_MAX, SLOTS_PER_OWNER - 1));
    EXPECT_GT(dumpproc_childIdSlotOffset(0), dumpproc_forwardSlotOffset(SLOTS_PER_OWNER - 1));
    EXPECT_GT(dumpproc_keyForwardSlotOffset(0, 0), dumpproc_childIdSlotOffset(SLOTS_PER_OWNER - 1));
    EXPECT_GT(dumpproc_forwardLaneSlotOffset(0),
              dumpproc_keyForwardSlotOffset(FORWARD_KEY_LIMIT - 1, SLOTS_PER_OWNER - 1));
    EXPECT_GT(dumpproc_keyForwardLaneSlotOffset(0, 0), dumpproc_forwardLaneSlotOffset(SLOTS_PER_OWNER - 1));
    auto notTwo = [](uint64_t slot) { return slot != 2; };
    std::vector<util::FileDescriptor> held;
    std::vector<uint64_t> slots;
    for (int taker = 0; taker < 4; ++taker) {
        uint64_t slot = 99;
        held.push_back(dumpproc_takeChildIdSlot(storage.path(), 5, notTwo, slot));
        ASSERT_GE(held.back().get(), 0);
        slots.push_back(slot);
    }
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 3, 4}), slots);
    uint64_t slot = 99;
    EXPECT_LT(dumpproc_takeChildIdSlot(storage.path(), 5, notTwo, slot).get(), 0);
    held[1] = util::FileDescriptor(-1);
    EXPECT_GE(dumpproc_takeChildIdSlot(storage.path(), 5, notTwo, slot).get(), 0);
    EXPECT_EQ(1u, slot);
    EXPECT_LT(dumpproc_takeChildIdSlot(storage.path() + "/missing", 5, notTwo, slot).get(), 0);
}

// A slot is held while its descriptor is open, in this process or another;
// each person has as many as its limit whoever else holds theirs, and all
// together no more than the machine's.
TEST(InstanceSlotsTest, aPersonHoldsItsLimitAndAllTogetherTheMachinesLimit) {
    testsupport::ScratchDirectory storage("kestrova-slots");
    for (const uint64_t limit : {1u, 2u, 5u}) {
        SCOPED_TRACE(limit);
        const uid_t person = static_cast<uid_t>(1000 + limit);
        std::vector<InstanceSlots> held;
        for (uint64_t taken = 0; taken < limit; ++taken) {
            held.push_back(dumpproc_takeInstanceSlots(storage.path(), person, limit, 100));
            ASSERT_EQ(SlotOutcome::TAKEN, held.back().outcome);
            ASSERT_GE(held.back().held.get(), 0);
        }
        EXPECT_EQ(SlotOutcome::PERSON_FULL, dumpproc_takeInstanceSlots(storage.path(), person, limit, 100).outcome);
        const InstanceSlots other = dumpproc_takeInstanceSlots(storage.path(), person + 1000, limit, 100);
        EXPECT_EQ(SlotOutcome::TAKEN, other.outcome);
        held.back() = InstanceSlots();
        held.back() = dumpproc_takeInstanceSlots(storage.path(), person, limit, 100);
        EXPECT_EQ(SlotOutcome::TAKEN, held.back().outcome);
    }
    // Four persons against a machine of three: the fourth is refused by the
    // machine and holds none of its own slots then.
    std::vector<InstanceSlots> held;
    for (uid_t person = 1; person <= 3; ++person) {
        held.push_back(dumpproc_takeInstanceSlots(storage.path(), person, 3, 3));
        ASSERT_EQ(SlotOutcome::TAKEN, held.back().outcome);
    }
    EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeInstanceSlots(storage.path(), 4, 1, 3).outcome);
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeInstanceSlots(storage.path(), 4, 1, 0).outcome);
    // Root's crashes are not held out by the persons': they take none of the
    // machine's slots.
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeInstanceSlots(storage.path(), 0, 1, 3).outcome);
    held.pop_back();
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeInstanceSlots(storage.path(), 4, 1, 3).outcome);
    held.clear();
    // With the lane held, the share alone decides.
    const std::string slotFile = storage.path() + "/" + INSTANCE_SLOTS_NAME + "/" + INSTANCE_SLOTS_FILE;
    std::vector<util::FileDescriptor> lane;
    for (uint64_t slot = 0; slot < FORWARD_LANE_SLOTS; ++slot) {
        lane.push_back(holdByte(slotFile, dumpproc_forwardLaneSlotOffset(slot)));
    }
    // The slots for passing a core on are the machine's apart from those.
    std::vector<InstanceSlots> forwarding;
    for (uid_t person = 1; person <= 2; ++person) {
        forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), person, 3, 2));
        ASSERT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome);
    }
    EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeForwardSlot(storage.path(), 3, 3, 2).outcome);
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeInstanceSlots(storage.path(), 4, 1, 2).outcome);
    forwarding.pop_back();
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeForwardSlot(storage.path(), 3, 3, 2).outcome);
    forwarding.clear();
    // One person holds its share of them at most, its later runs leave room
    // for another person's first run, and root's take none of the machine's.
    for (int taken = 0; taken < 3; ++taken) {
        forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), 7, 3, 6));
        ASSERT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome);
    }
    // (Refused by the lane held then.)
    EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeForwardSlot(storage.path(), 7, 3, 6).outcome);
    forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), 8, 3, 6));
    ASSERT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome);
    // Four of the six held: a second run of either leaves the last three free.
    EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeForwardSlot(storage.path(), 8, 3, 6).outcome);
    for (uid_t person = 9; person <= 10; ++person) {
        forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), person, 3, 6));
        ASSERT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome);
    }
    EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeForwardSlot(storage.path(), 11, 3, 6).outcome);
    for (int taken = 0; taken < 3; ++taken) {
        forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), 0, 3, 6));
        ASSERT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome);
    }
    forwarding.clear();
    // A key past every uid (an unread namespace) is a person of its own.
    forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), (1ULL << 32) + 5, 1, 6));
    EXPECT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome);
    EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeForwardSlot(storage.path(), (1ULL << 32) + 5, 1, 6).outcome);
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeForwardSlot(storage.path(), 5, 1, 6).outcome);
    forwarding.clear();
    // Beyond its share a key takes the lane, half of it at most; the other
    // half is another's, then the lane is full; root's take none of the
    // machine's lane.
    lane.clear();
    struct Lane {
        uint64_t key;
        uint64_t taken;
        SlotOutcome next;
    };
    const Lane keys[] = {
        {7, 1 + FORWARD_LANE_PER_KEY, SlotOutcome::PERSON_FULL},
        {8, 1 + FORWARD_LANE_PER_KEY, SlotOutcome::PERSON_FULL},
        {9, 1, SlotOutcome::MACHINE_FULL},
        {0, 1 + FORWARD_LANE_PER_KEY, SlotOutcome::PERSON_FULL},
    };
    for (const Lane& key : keys) {
        SCOPED_TRACE(key.key);
        for (uint64_t taken = 0; taken < key.taken; ++taken) {
            forwarding.push_back(dumpproc_takeForwardSlot(storage.path(), key.key, 1, 6));
            ASSERT_EQ(SlotOutcome::TAKEN, forwarding.back().outcome) << taken;
        }
        EXPECT_EQ(key.next, dumpproc_takeForwardSlot(storage.path(), key.key, 1, 6).outcome);
    }
    // A run of the lane that ends frees its slot for the next.
    forwarding.pop_back();
    EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeForwardSlot(storage.path(), 0, 1, 6).outcome);
    forwarding.clear();
    // Limits of 0 need no slot and no file.
    testsupport::ScratchDirectory none("kestrova-slots");
    const InstanceSlots unlimited = dumpproc_takeInstanceSlots(none.path(), 5, 0, 0);
    EXPECT_EQ(SlotOutcome::TAKEN, unlimited.outcome);
    EXPECT_EQ(-1, unlimited.held.get());
    EXPECT_NE(0, ::access((none.path() + "/" + INSTANCE_SLOTS_NAME).c_str(), F_OK));

    const std::string directory = storage.path() + "/" + INSTANCE_SLOTS_NAME;
    const std::string file = directory + "/" + INSTANCE_SLOTS_FILE;
    struct stat status;
    ASSERT_EQ(0, ::stat(directory.c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 07777);
    ASSERT_EQ(0, ::stat(file.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    // Held by another process at the bytes the offsets name.
    bool ran = false;
    testsupport::runProgram(
        "/usr/bin/flock", {"flock", "-n", file, "sh", "-c", "echo held; cat"}, {}, "", [&](pid_t, const std::string&) {
            // flock() and byte locks do not meet: only the bytes count.
            ran = true;
            const util::FileDescriptor person = holdByte(file, dumpproc_personSlotOffset(3000, 0));
            EXPECT_EQ(SlotOutcome::PERSON_FULL, dumpproc_takeInstanceSlots(storage.path(), 3000, 1, 0).outcome);
            EXPECT_EQ(SlotOutcome::TAKEN, dumpproc_takeInstanceSlots(storage.path(), 3000, 2, 0).outcome);
            const util::FileDescriptor machine = holdByte(file, dumpproc_machineSlotOffset(0));
            EXPECT_EQ(SlotOutcome::MACHINE_FULL, dumpproc_takeInstanceSlots(storage.path(), 3001, 1, 1).outcome);
        });
    EXPECT_TRUE(ran);
}

// A slot directory or file someone else could enter, change or point
// elsewhere holds no slot: the run is refused, with the cause, rather than
// counted wrongly.
TEST(InstanceSlotsTest, aDirectoryOrFileOthersCouldChangeHoldsNoSlot) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's directory needs root";
    struct Case {
        const char* name;
        std::string setup;  // shell commands in the storage directory
        const char* cause;
    };
    const Case cases[] = {
        {"a link to a directory of ours", "mkdir -m 0700 real && ln -s real vemordumpproc.slots", "Not a directory"},
        {"open to the group", "mkdir -m 0770 vemordumpproc.slots", "Operation not permitted"},
        {"another user's", "mkdir -m 0700 vemordumpproc.slots && chown 65534 vemordumpproc.slots",
         "Operation not permitted"},
        {"a file", "touch vemordumpproc.slots", "Not a directory"},
        {"a link in place of the file",
         "mkdir -m 0700 vemordumpproc.slots && ln -s /etc/passwd vemordumpproc.slots/slots",
         "Too many levels of symbolic links"},
        {"a file others may write",
         "mkdir -m 0700 vemordumpproc.slots && install -m 0666 /dev/null vemordumpproc.slots/slots",
         "Operation not permitted"},
        {"another user's file",
         "mkdir -m 0700 vemordumpproc.slots && install -m 0600 -o 65534 /dev/null vemordumpproc.slots/slots",
         "Operation not permitted"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Short wherever the checkout lies: the log line names the path whole.
        testsupport::ScratchDirectory storage(testsupport::SHORT_PARENT, "kestrova-slots", 0700);
        const std::string log = storage.makeDirectory("log", 0700);
        dumpproc_openLog(log.c_str());
        ASSERT_EQ(0, testsupport::runShell("cd " + storage.path() + " && " + test.setup).exitCode);
        const InstanceSlots slots = dumpproc_takeInstanceSlots(storage.path(), 1000, 3, 16);
        dumpproc_closeLog();
        EXPECT_EQ(SlotOutcome::UNUSABLE, slots.outcome);
        EXPECT_EQ(-1, slots.held.get());
        const std::string lines = testsupport::readFile(log + "/vemordumpproc.log");
        EXPECT_NE(std::string::npos,
                  lines.find("/vemordumpproc.slots/slots, no instance slot taken: " + std::string(test.cause)))
            << lines;
    }
}

// Made once, the slot file gives a new person slots on a file system with no
// room and no inode left.
TEST(InstanceSlotsTest, aFullFileSystemRefusesNoNewPerson) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    testsupport::ScratchDirectory storage("kestrova-slots");
    const std::string script =
        "set -e; unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs -o size=64k,nr_inodes=8 tmpfs " +
        storage.path() + " && " + testsupport::helperPath("SlotTaker") + " " + storage.path() +
        " 1 && (i=0; while touch " + storage.path() +
        "/f$i 2>/dev/null; do i=$((i+1)); done) && "
        "(dd if=/dev/zero of=" +
        storage.path() + "/fill bs=4k >/dev/null 2>&1 || true) && " + testsupport::helperPath("SlotTaker") + " " +
        storage.path() + " 2 3 4'";
    const testsupport::ChildResult result = testsupport::runShell(script);
    if (result.exitCode != 0 && result.output.empty()) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ("1 taken\n2 taken\n3 taken\n4 taken\n", result.output);
}

}  // namespace
