// The support-alert history: what the store holds as protoc reads it, which
// stored names survive a load, and which stores are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "agent/communication/MessageAllocator.h"
#include "agent/supportalert/SupportAlertManager.h"
#include "diskserialization.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/FlagRegistry.h"

namespace {

using agent::communication::MessageAllocator;
using agent::supportalert::SupportAlertManager;

// The import directory handed to protoc, which decodes the store independently of the code that
// wrote it.
std::string alertProtoRoot() { return testsupport::sourcePath("shared/libprotostream/proto"); }

// Gives each test a scratch directory that normally serves both as the place of the store and as
// the directory whose entries are compared with the stored names.
class SupportAlertManagerTest : public ::testing::Test {
protected:
    // The 64 MiB budget leaves room for reading a store of the full 10 MiB.
    SupportAlertManagerTest() : directory_("kestrova-alert-store"), allocator_(64 << 20) {}

    // Varies only the place of the store. The alert directory stays the same, so a test can make
    // saving fail on its own.
    std::unique_ptr<SupportAlertManager> makeManager(const std::string& storedDir) {
        return std::make_unique<SupportAlertManager>(
            &log_, flags_.getBoolFlag("debugSingleProcessMemoryDumpHandler", true), storedDir, directory_.path());
    }
    std::unique_ptr<SupportAlertManager> makeManager() { return makeManager(directory_.path()); }
    std::string storePath() const { return directory_.at("supportalertstore"); }
    // The printed form shows the changed flag and the names in their stored order, so one
    // comparison covers the whole state.
    static std::string describe(const SupportAlertManager& manager) {
        std::ostringstream out;
        out << manager;
        return out.str();
    }

    testsupport::ScratchDirectory directory_;
    testsupport::RecordingLog log_;
    util::FlagRegistry flags_;
    MessageAllocator allocator_;
};

TEST_F(SupportAlertManagerTest, theStoreHoldsTheNamesInByteOrderForProtocWithMode0600) {
    auto manager = makeManager();
    // The repeated b_2 must appear once. Byte order puts capitals first: B is 0x42, a is 0x61 and
    // b is 0x62, hence B_1, a_3, b_2.
    for (const char* name : {"b_2", "B_1", "a_3", "b_2"}) manager->addArtifact(name);
    manager->removeArtifact("absent");
    manager->saveState(allocator_);
    EXPECT_FALSE(manager->isChanged());
    struct stat status {};
    // Uses lstat, so a symbolic link in the place of the store would not pass as a regular file.
    ASSERT_EQ(0, lstat(storePath().c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    const testsupport::ChildResult decoded =
        testsupport::runShell("protoc --decode=diskserialization.CrushArtifactsList -I '" + alertProtoRoot() +
                              "' diskserialization.proto < '" + storePath() + "'");
    ASSERT_EQ(0, decoded.exitCode) << decoded.output;
    EXPECT_EQ(
        "artifacts {\n  fileName {\n    ccsid: 1209\n    value: \"B_1\"\n  }\n}\n"
        "artifacts {\n  fileName {\n    ccsid: 1209\n    value: \"a_3\"\n  }\n}\n"
        "artifacts {\n  fileName {\n    ccsid: 1209\n    value: \"b_2\"\n  }\n}\n",
        decoded.output);
    EXPECT_EQ("(storedDir=" + directory_.path() + ", supportAlertLogDir=" + directory_.path() +
                  ", changed=0, artifacts={B_1, a_3, b_2})",
              describe(*manager));

    // Unchanged: nothing is written, even with the store gone.
    manager->addArtifact("a_3");
    // Adding a name that is already known does not mark the history as changed. With the file
    // deleted, any write by the next save would show up as a new file.
    ASSERT_EQ(0, unlink(storePath().c_str()));
    manager->saveState(allocator_);
    EXPECT_NE(0, access(storePath().c_str(), F_OK));
    EXPECT_EQ(0u, allocator_.getUsedBytes());
}

// Name 2_2 has no entry on disk and is dropped, while 4_4 is on disk but was never stored and is
// not picked up: a load only narrows the stored list.
TEST_F(SupportAlertManagerTest, aLoadKeepsOnlyTheStoredNamesWhoseEntriesStillExist) {
    auto writer = makeManager();
    for (const char* name : {"1_1", "2_2", "3_3"}) writer->addArtifact(name);
    writer->saveState(allocator_);
    directory_.makeDirectory("1_1", 0700);
    directory_.write("3_3", "a file counts as an entry too");
    directory_.makeDirectory("4_4", 0700);  // on disk, never stored

    auto reader = makeManager();
    reader->loadState(allocator_);
    // The changed flag stays 0 although 2_2 was dropped, so a load alone does not cause the next
    // save to write.
    EXPECT_EQ("(storedDir=" + directory_.path() + ", supportAlertLogDir=" + directory_.path() +
                  ", changed=0, artifacts={1_1, 3_3})",
              describe(*reader));

    // An empty store empties the history, quietly.
    testsupport::writeFile(storePath(), "");
    log_.clear();
    reader->loadState(allocator_);
    EXPECT_EQ(0u, reader->artifactCount());
    EXPECT_TRUE(log_.empty()) << log_.joined();
}

// A store of exactly `size` bytes naming "kept": one entry and an unknown
// field as padding, as the official library writes it.
std::string storeWithPadding(std::size_t padding) {
    diskserialization::CrushArtifactsList list;
    list.add_artifacts()->mutable_filename()->set_value("kept");
    // A parser that does not know field 99 skips over it, so the padding changes the size of the
    // store but not its content.
    list.mutable_unknown_fields()->AddLengthDelimited(99, std::string(padding, 'x'));
    return list.SerializeAsString();
}

// The padding is corrected by what the last store missed (a step or two, not
// one store of megabytes per byte).
std::string storeOfSize(std::size_t size) {
    // 40 is a first guess at the bytes around the padding; the loop below corrects it.
    std::size_t padding = size > 40 ? size - 40 : 0;
    std::string bytes = storeWithPadding(padding);
    // More than one step can be needed, because the length prefix of the padding grows with the
    // padding. A size that cannot be hit ends the loop after eight steps and fails the check
    // below.
    for (int step = 0; step < 8 && bytes.size() != size; ++step) {
        padding = padding + size - bytes.size();
        bytes = storeWithPadding(padding);
    }
    EXPECT_EQ(size, bytes.size());
    return bytes;
}

// A store that must be refused, how to create it at the store's path, and the log line expected
// for it.
struct RefusedStore {
    const char* name;
    std::function<void(const std::string& path, const testsupport::ScratchDirectory&)> make;
    // The line logged: prefix, the store's path, suffix.
    const char* prefix;
    const char* suffix;
};

TEST_F(SupportAlertManagerTest, tenMebibytesAreReadWhileBiggerBrokenOrForeignStoresLeaveTheHistoryAlone) {
    // The entry has to exist, or a load would drop the name even from a good store.
    directory_.makeDirectory("kept", 0700);
    {
        // Exactly 10 * 1024 * 1024 bytes: the limit itself is still accepted.
        testsupport::writeFile(storePath(), storeOfSize(10485760));
        auto manager = makeManager();
        manager->loadState(allocator_);
        EXPECT_EQ(1u, manager->artifactCount());
        EXPECT_TRUE(manager->containsArtifact("kept"));
    }
    const RefusedStore cases[] = {
        {"one byte more",
         [](const std::string& path, const testsupport::ScratchDirectory&) {
             // One byte over the limit. The log gives whole mebibytes, 10485761 / 1048576 = 10,
             // hence "size 10 is bigger than 10MB".
             testsupport::writeFile(path, storeOfSize(10485761));
         },
         "Crash history file ", " size 10 is bigger than 10MB"},
        {"garbage",
         [](const std::string& path, const testsupport::ScratchDirectory&) {
             testsupport::writeFile(path, std::string("\xff\xff\xff\x0b garbage", 12));
         },
         "Unable to load crash alert data from file: ", ""},
        {"a link to a good store",
         [](const std::string& path, const testsupport::ScratchDirectory& directory) {
             // The target is a valid store naming an existing entry, so only the link itself can
             // be the reason for the refusal.
             testsupport::writeFile(directory.at("elsewhere"), storeOfSize(100));
             ASSERT_EQ(0, symlink(directory.at("elsewhere").c_str(), path.c_str()));
         },
         "Unable to open crash alert history file ", ""},
        {"a FIFO",
         [](const std::string& path, const testsupport::ScratchDirectory&) {
             // Nothing writes to this FIFO, so a plain blocking open for reading would hang the
             // test here.
             ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
         },
         "Crash alert history file ", " is not a regular file of this user"},
    };
    for (const RefusedStore& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the store of the case before. symlink and mkfifo both fail when the path
        // already exists.
        unlink(storePath().c_str());
        c.make(storePath(), directory_);
        log_.clear();
        auto manager = makeManager();
        // This name has no entry on disk. That it survives shows that a refused load changes
        // nothing and does not filter the names already held.
        manager->addArtifact("before");
        manager->loadState(allocator_);
        EXPECT_EQ(1u, manager->artifactCount());
        EXPECT_TRUE(manager->containsArtifact("before"));
        EXPECT_TRUE(log_.contains(c.prefix + storePath() + c.suffix)) << log_.joined();
    }
    EXPECT_EQ(0u, allocator_.getUsedBytes());
}

// The changed flag may only be cleared by a successful write, otherwise the alert would be missing
// from the store for good.
TEST_F(SupportAlertManagerTest, aFailedWriteKeepsTheHistoryChangedSoTheNextSaveWrites) {
    const std::string missing = directory_.at("not-yet");
    auto manager = makeManager(missing);
    manager->addArtifact("1_1");
    manager->saveState(allocator_);
    EXPECT_TRUE(manager->isChanged());
    EXPECT_TRUE(log_.contains("Unable to write crash alert history file")) << log_.joined();

    // Once the directory exists, a second save succeeds without another addArtifact call, driven
    // only by the flag that stayed set.
    directory_.makeDirectory("not-yet", 0700);
    manager->saveState(allocator_);
    EXPECT_FALSE(manager->isChanged());
    diskserialization::CrushArtifactsList stored;
    ASSERT_TRUE(stored.ParseFromString(testsupport::readFile(missing + "/supportalertstore")));
    ASSERT_EQ(1, stored.artifacts_size());
    EXPECT_EQ("1_1", stored.artifacts(0).filename().value());
    // Only the store is left: no temporary file stays behind.
    EXPECT_EQ("supportalertstore\n", testsupport::runShell("ls -A '" + missing + "'").output);
}

}  // namespace
