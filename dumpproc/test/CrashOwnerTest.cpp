// Who owns a crash: the crashing uid outside a user namespace, the owner of
// the outermost user namespace inside one, on real processes; and the
// subordinate ranges that may hold a child's id, over generated files.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dumpproc/privilege/CrashOwner.h"
#include "dumpproc/privilege/SubordinateIds.h"
#include "dumpproc/settings/InstanceSlots.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using namespace dumpproc;

std::vector<pid_t> pidsAfter(const std::string& line) {
    std::vector<pid_t> pids;
    std::istringstream words(line.substr(line.find(' ') + 1));
    for (pid_t pid; words >> pid;) pids.push_back(pid);
    return pids;
}

// The system's ranges in a test's files: accounts by name and by number,
// root's containers, a name without an account; no subid service.
class PersonRanges {
public:
    PersonRanges() {
        dumpproc_setSubordinateIdFilesForTest(
            scratch_.write("subuid",
                           "nobody:100000:65536\n1001:200000:65536\nroot:300000:65536\n"
                           "root:365536:65536\nno-such-account-here:500000:10\n"),
            scratch_.write("subgid", ""), scratch_.write("nsswitch.conf", "passwd: files\nsubid: files\n"));
    }
    ~PersonRanges() {
        dumpproc_setSubordinateIdFilesForTest(SUBORDINATE_UIDS_PATH, SUBORDINATE_GIDS_PATH, "/etc/nsswitch.conf");
    }

private:
    testsupport::ScratchDirectory scratch_{"kestrova-person"};
};

CrashIds seen(uid_t uid) {
    CrashIds ids;
    ids.processSeen = true;
    ids.processUid = uid;
    return ids;
}

CrashIds inNamespace(uid_t uid, uid_t owner, bool rootMapped = false, uid_t rootHost = 0) {
    CrashIds ids = seen(uid);
    ids.inUserNamespace = true;
    ids.namespaceOwner = owner;
    ids.namespaceRootMapped = rootMapped;
    ids.namespaceRootHostUid = rootHost;
    return ids;
}

CrashIds gone(bool kernelUidKnown, uid_t kernelUid, bool byHand = false) {
    CrashIds ids;
    ids.kernelUidKnown = kernelUidKnown;
    ids.kernelUid = kernelUid;
    ids.startedByHand = byHand;
    ids.starterUid = 4321;
    return ids;
}

// Every case of the rule, over the real range lookup of the files above.
TEST(CrashOwnerTest, thePersonIsTheAccountBehindEveryUid) {
    const PersonRanges ranges;
    struct Case {
        const char* name;
        CrashIds ids;
        bool named;
        uid_t person;
    };
    const Case cases[] = {
        {"a host process of an account", seen(1000), true, 1000},
        {"root", seen(0), true, 0},
        {"a set-id copy under a subordinate uid of a name", seen(100004), true, 65534},
        {"the last uid of that range", seen(165535), true, 65534},
        {"just past it", seen(165536), true, 165536},
        {"a subordinate uid of a numeric owner", seen(200000), true, 1001},
        {"a host process in root's range", seen(300005), true, 300000},
        {"a range whose owner has no account", seen(500009), true, 500000},
        {"a user's own namespace", inNamespace(0, 1000), true, 1000},
        {"a user's namespace, its uid inside ignored", inNamespace(123456, 1000), true, 1000},
        {"a namespace made under a subordinate uid", inNamespace(0, 100004), true, 65534},
        {"root's container with its own range", inNamespace(301000, 0, true, 300000), true, 300000},
        {"root's second container", inNamespace(366536, 0, true, 365536), true, 365536},
        {"root's container in a user's range", inNamespace(201000, 0, true, 200000), true, 1001},
        {"root's container outside any range", inNamespace(601000, 0, true, 600000), true, 600000},
        // No container: the process's real host uid counts.
        {"root's namespace mapping root to root", inNamespace(0, 0, true, 0), true, 0},
        {"root's namespace mapping root to root, a user's process", inNamespace(700970, 0, true, 0), true, 700970},
        {"root's namespace mapping root to root, a subordinate uid", inNamespace(100007, 0, true, 0), true, 65534},
        // Never the uid its root chose.
        {"root's namespace whose map was not read", inNamespace(100007, 0), false, 0},
        {"gone, the kernel passed an account's uid", gone(true, 1000), true, 1000},
        {"gone, the kernel passed a subordinate uid", gone(true, 100004), true, 65534},
        {"gone, a uid of root's container", gone(true, 301000), true, 300000},
        {"gone, nothing passed", gone(false, 0), false, 0},
        {"gone, started by hand", gone(false, 0, true), true, 4321},
        {"gone, started by hand and passed", gone(true, 1000, true), true, 1000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        uid_t person = 77;
        ASSERT_EQ(test.named, dumpproc_findCrashOwner(test.ids, person));
        if (test.named) {
            EXPECT_EQ(test.person, person);
        }
    }
}

// The ids as the kernel shows them for real processes: the owner of the
// outermost user namespace, and for root's the host uid its uid 0 maps to.
TEST(CrashOwnerTest, theNamespaceStepReadsTheKernelsNamespaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "mapping another user's namespace needs root";
    const PersonRanges ranges;
    const std::string helper = testsupport::helperPath("NamespaceProcesses");
    const std::string idle = testsupport::helperPath("IdleChild");
    // In this program's own namespace: the uid the crash gives.
    const CrashIds own = dumpproc_readCrashIds(::getpid(), true, 4242);
    EXPECT_FALSE(own.inUserNamespace);
    uid_t person = 0;
    ASSERT_TRUE(dumpproc_findCrashOwner(own, person));
    EXPECT_EQ(4242u, person);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<uid_t> owners;
    };
    const Case cases[] = {
        {"one person's subordinate uids", {"65534", "0", "200000", "3", idle}, {65534, 65534, 65534}},
        {"nested below a subordinate uid", {"65534", "0", "200000", "2", "nested", idle}, {65534, 65534}},
        {"three persons", {"5000", "7", "600000", "3", idle}, {5000, 5007, 5014}},
        {"root's containers, each with its own range", {"0", "0", "300000", "1", idle}, {300000}},
        {"root's containers in one range", {"0", "0", "300000", "2", "nested", idle}, {300000, 300000}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments = {helper};
        arguments.insert(arguments.end(), test.words.begin(), test.words.end());
        std::string skipped;
        testsupport::runProgram(helper, arguments, {}, "/", [&](pid_t, const std::string& line) {
            if (line.compare(0, 5, "skip ") == 0) {
                skipped = line;
                return;
            }
            const std::vector<pid_t> pids = pidsAfter(line);
            ASSERT_EQ(test.owners.size(), pids.size()) << line;
            for (size_t index = 0; index < pids.size(); ++index) {
                // The kernel gives the subordinate uid; the owner counts.
                const CrashIds ids = dumpproc_readCrashIds(pids[index], true, 200000 + index);
                EXPECT_TRUE(ids.inUserNamespace);
                uid_t found = 0;
                ASSERT_TRUE(dumpproc_findCrashOwner(ids, found));
                EXPECT_EQ(test.owners[index], found);
            }
        });
        if (!skipped.empty()) GTEST_SKIP() << skipped;
    }
}

// The processes of one NamespaceProcesses run (its words after the helper):
// use gets the printed pids; the reason when none could start.
std::string withNamespaceProcesses(const std::vector<std::string>& words,
                                   const std::function<void(const std::vector<pid_t>&)>& use) {
    const std::string helper = testsupport::helperPath("NamespaceProcesses");
    std::vector<std::string> arguments = {helper};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::string skipped = "the namespace's processes did not start";
    testsupport::runProgram(helper, arguments, {}, "/", [&](pid_t, const std::string& line) {
        if (line.compare(0, 5, "skip ") == 0) {
            skipped = line;
            return;
        }
        skipped.clear();
        use(pidsAfter(line));
    });
    return skipped;
}

// Root's container sharing the host's pid namespace, whose root stops every
// process it may signal, again and again: a process right in it is the
// container's person (its map read from outside, no child to stop); one in
// a namespace inside it is that person or none (the core only passed on),
// never the uid the kernel gives.
TEST(CrashOwnerTest, aContainersRootStoppingEveryProcessChoosesNoPerson) {
    if (::geteuid() != 0) GTEST_SKIP() << "making root's container needs root";
    const PersonRanges ranges;
    const std::string idle = testsupport::helperPath("IdleChild");
    // The container's uid is this run's own: the stopper stops every process
    // of its host uid, another run's of this test too.
    const uid_t container = 3200000 + static_cast<uid_t>(::getpid() % 100000);
    // The stops begin once the inner process is set up.
    const std::string stopper = "exec 3< <(exec unshare -U " + idle +
                                "); read -r line <&3; echo \"$line\"; while :; do kill -s STOP -- -1 2>/dev/null; done";
    const std::string skipped = withNamespaceProcesses(
        {"0", "0", std::to_string(container), "1", "/bin/bash", "-c", stopper}, [&](const std::vector<pid_t>& pids) {
            ASSERT_EQ(1u, pids.size());
            const std::string shell = std::to_string(pids[0]);
            const std::string children = testsupport::readFile("/proc/" + shell + "/task/" + shell + "/children");
            ASSERT_FALSE(children.empty());
            const pid_t inner = std::stoi(children);
            uid_t person = 0;
            const CrashIds direct = dumpproc_readCrashIds(pids[0], true, 3153007);
            ASSERT_TRUE(dumpproc_findCrashOwner(direct, person));
            EXPECT_EQ(container, person);
            for (int round = 0; round < 2; ++round) {
                const CrashIds nested = dumpproc_readCrashIds(inner, true, 4242);
                EXPECT_TRUE(nested.inUserNamespace);
                person = 0;
                const bool named = dumpproc_findCrashOwner(nested, person);
                EXPECT_EQ(!named, dumpproc_namespaceUnread(nested));
                if (named) {
                    EXPECT_EQ(container, person);
                } else {
                    // Its own key for passing the core on, past every uid.
                    EXPECT_GT(dumpproc_forwardKeyOf(nested, false, 0), 1ULL << 32);
                    EXPECT_LT(dumpproc_forwardKeyOf(nested, false, 0), FORWARD_KEY_LIMIT);
                }
            }
            ::kill(inner, SIGKILL);
        });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A namespace root made that maps its uid 0 to the host's root (as a
// service's private users do) is no container: a user's process in it is
// that user, not root.
TEST(CrashOwnerTest, aNamespaceMappingRootToRootIsChargedToTheProcesssHostUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "making root's namespace needs root";
    const PersonRanges ranges;
    const std::string skipped =
        withNamespaceProcesses({"0", "0", "0", "1", "identity=3153970", "/usr/bin/setpriv", "--reuid=3153970",
                                "--regid=3153970", "--clear-groups", testsupport::helperPath("IdleChild")},
                               [&](const std::vector<pid_t>& pids) {
                                   ASSERT_EQ(1u, pids.size());
                                   const CrashIds ids = dumpproc_readCrashIds(pids[0], true, 3153970);
                                   EXPECT_TRUE(ids.inUserNamespace);
                                   EXPECT_EQ(0u, ids.namespaceOwner);
                                   EXPECT_TRUE(ids.namespaceRootMapped);
                                   uid_t person = 0;
                                   ASSERT_TRUE(dumpproc_findCrashOwner(ids, person));
                                   EXPECT_EQ(3153970u, person);
                               });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A process in a user namespace that outlived its maker inside root's
// container counts as the container, whether the container's range is in
// "/etc/subuid" or not: never as the host uid of the uid that made it.
TEST(CrashOwnerTest, aNamespaceThatOutlivedItsMakerInRootsContainerIsTheContainersPerson) {
    if (::geteuid() != 0) GTEST_SKIP() << "making root's container needs root";
    const std::string helper = testsupport::helperPath("OrphanedNamespace");
    testsupport::ScratchDirectory scratch("kestrova-person");
    struct Case {
        const char* name;
        const char* ranges;
        uid_t person;
    };
    const Case cases[] = {
        {"its range not registered", "", 400000},
        {"its range root's", "root:400000:65536\n", 400000},
        {"its range a user's", "1001:400000:65536\n", 1001},
    };
    std::string skipped;
    testsupport::runProgram(helper, {helper, "400000", "1000"}, {}, "/", [&](pid_t, const std::string& line) {
        if (line.compare(0, 4, "pid ") != 0) {
            skipped = line;
            return;
        }
        const pid_t pid = std::stoi(line.substr(4));
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            dumpproc_setSubordinateIdFilesForTest(scratch.write("subuid", test.ranges), scratch.write("subgid", ""),
                                                  scratch.write("nsswitch.conf", "passwd: files\n"));
            // The kernel gives the maker's host uid.
            const CrashIds ids = dumpproc_readCrashIds(pid, true, 401000);
            EXPECT_TRUE(ids.inUserNamespace);
            EXPECT_EQ(0u, ids.namespaceOwner);
            uid_t person = 0;
            ASSERT_TRUE(dumpproc_findCrashOwner(ids, person));
            EXPECT_EQ(test.person, person);
        }
    });
    dumpproc_setSubordinateIdFilesForTest(SUBORDINATE_UIDS_PATH, SUBORDINATE_GIDS_PATH, "/etc/nsswitch.conf");
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

struct Range {
    uint64_t first;
    uint64_t count;
};

// Over generated files of ranges, damaged lines and blanks: an id is held
// exactly when a well-formed line's range holds it.
TEST(SubordinateIdsTest, anIdIsHeldExactlyWhenAWellFormedRangeHoldsIt) {
    std::mt19937_64 random(130);
    auto below = [&](uint64_t bound) { return random() % bound; };
    const char* const damaged[] = {"",
                                   "#comment:1:2:3",
                                   "user:12",
                                   "user:abc:5",
                                   "user:5:",
                                   "a:b:c:d",
                                   "user:-5:10",
                                   "user:5:10x",
                                   "user:99999999999999999999:1",
                                   "::",
                                   "\r"};
    for (int round = 0; round < 3000; ++round) {
        std::vector<Range> ranges;
        std::string text;
        const int lines = static_cast<int>(below(8));
        for (int line = 0; line < lines; ++line) {
            if (below(3) == 0) {
                text += damaged[below(sizeof damaged / sizeof *damaged)];
            } else {
                const Range range = {below(3) == 0 ? (1ull << 32) - below(100000) : below(1ull << 32),
                                     below(4) == 0 ? below(3) : below(200000)};
                ranges.push_back(range);
                const std::string blank = below(4) == 0 ? " " : "";
                text += (below(2) == 0 ? "user" + std::to_string(line) : std::to_string(below(100000))) + ":" + blank +
                        std::to_string(range.first) + blank + ":" + std::to_string(range.count) + blank;
                if (below(5) == 0) text += "\r";
            }
            if (line + 1 < lines || below(2) == 0) text += "\n";
        }
        std::vector<uint64_t> ids = {below(1ull << 32), 0, 0xffffffffull};
        for (const Range& range : ranges) {
            ids.insert(ids.end(),
                       {range.first - 1, range.first, range.first + range.count - 1, range.first + range.count});
        }
        for (const uint64_t id : ids) {
            bool held = false;
            for (const Range& range : ranges) held = held || (id >= range.first && id - range.first < range.count);
            ASSERT_EQ(held, dumpproc_subordinateRangeHolds(text, id)) << id << " in\n" << text;
        }
    }
}

TEST(SubordinateIdsTest, aMissingFileHoldsNothingAndAnUnreadableOneMayHoldAnything) {
    testsupport::ScratchDirectory scratch("kestrova-subid");
    const std::string file = scratch.write("subuid", "alice:100000:65536\n");
    EXPECT_TRUE(dumpproc_subordinateFileHolds(file, 165535));
    EXPECT_FALSE(dumpproc_subordinateFileHolds(file, 165536));
    EXPECT_FALSE(dumpproc_subordinateFileHolds(scratch.at("missing"), 165535));
    EXPECT_TRUE(dumpproc_subordinateFileHolds(scratch.path(), 1));
    EXPECT_TRUE(dumpproc_subordinateFileHolds("/dev/null", 1));
}

// The ranges come from the files unless "/etc/nsswitch.conf" names a subid
// service whose module loads; one that does not (not installed here) leaves
// the files, as newuidmap's library does.
TEST(SubordinateIdsTest, theOwnerOfAUidComesFromTheFilesUnlessASubidServiceLoads) {
    testsupport::ScratchDirectory scratch("kestrova-subid");
    const std::string subuid = scratch.write("subuid", "nobody:100000:65536\n");
    const std::string subgid = scratch.write("subgid", "");
    for (const char* services : {"", "passwd: files\n", "SUBID: files\n", "subid:\tnot-installed-here files\n",
                                 "# subid: sss\nsubid: not-installed-here\n"}) {
        SCOPED_TRACE(services);
        dumpproc_setSubordinateIdFilesForTest(subuid, subgid, scratch.write("nsswitch.conf", services));
        uid_t owner = 0;
        EXPECT_TRUE(dumpproc_subordinateUidOwner(100000, owner));
        EXPECT_EQ(65534u, owner);
        EXPECT_FALSE(dumpproc_subordinateUidOwner(99999, owner));
    }
    dumpproc_setSubordinateIdFilesForTest(SUBORDINATE_UIDS_PATH, SUBORDINATE_GIDS_PATH, "/etc/nsswitch.conf");
}

}  // namespace
