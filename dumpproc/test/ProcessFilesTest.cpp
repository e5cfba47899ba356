// The files a crashed process names are opened so that neither the process
// nor its user can make the program (root) read what the user could not,
// follow a link or block: real files, FIFOs, devices and links, a second user.
#include <fcntl.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumpproc/base/UserMounts.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

using namespace dumpproc;

namespace {

const uid_t NOBODY = 65534;

std::string contentOf(int fd) {
    std::string text;
    char buffer[256];
    ssize_t count;
    while ((count = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

class ProcessFilesTest : public ::testing::Test {
protected:
    testsupport::ScratchDirectory scratch_{"kestrova-files", 0755};

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the program runs as root; so must this test";
    }
    void TearDown() override {
        dumpproc_setProcessFileIdentity(nullptr);
        dumpproc_setOwnCopiesRoot("");
    }

    std::string file(const std::string& name, const std::string& content, mode_t mode, uid_t owner = 0) {
        std::string path = scratch_.write(name, content);
        EXPECT_EQ(0, ::chmod(path.c_str(), mode));
        EXPECT_EQ(0, ::chown(path.c_str(), owner, owner));
        return path;
    }

    // The file's content when it opens, "-" when it does not.
    static std::string opened(const std::string& root, const std::string& path) {
        int fd = dumpproc_openProcessFile(root, path, nullptr);
        if (fd < 0) return "-";
        std::string text = contentOf(fd);
        ::close(fd);
        return text;
    }
};

TEST_F(ProcessFilesTest, onlyRegularFilesTheUserMayReadAndNoLinks) {
    ASSERT_EQ(0, ::chmod(scratch_.makeDirectory("lib", 0755).c_str(), 0755));
    file("lib/plain.so", "plain", 0644);
    file("lib/secret.so", "secret", 0600);
    ASSERT_EQ(0, ::mkfifo(scratch_.at("lib/fifo.so").c_str(), 0666));
    ASSERT_EQ(0, ::mknod(scratch_.at("lib/null.so").c_str(), S_IFCHR | 0666, makedev(1, 3)));
    ASSERT_EQ(0, ::symlink("plain.so", scratch_.at("lib/link.so").c_str()));
    ASSERT_EQ(0, ::symlink("lib", scratch_.at("linkdir").c_str()));
    scratch_.makeDirectory("private", 0700);
    file("private/open.so", "open", 0644);
    ASSERT_EQ(0, ::symlink("private", scratch_.at("privatelink").c_str()));
    // Absolute inside the root given below: it cannot lead out of it.
    ASSERT_EQ(0, ::symlink("/", scratch_.at("lib/up").c_str()));

    FileSystemIdentity root;
    root.uid = 0;
    root.gid = 0;
    FileSystemIdentity nobody;
    struct Case {
        const char* name;
        const FileSystemIdentity* identity;
        std::string root;
        std::string path;
        std::string expected;
    };
    const std::string base = scratch_.path();
    const Case cases[] = {
        {"a file the user may read", &nobody, "", base + "/lib/plain.so", "plain"},
        {"the same below a root", &nobody, base, "/lib/plain.so", "plain"},
        {"a file only root may read, as the user", &nobody, "", base + "/lib/secret.so", "-"},
        {"the same for a process of root's", &root, "", base + "/lib/secret.so", "secret"},
        // Neither blocks: each is refused at once.
        {"a FIFO", &root, "", base + "/lib/fifo.so", "-"},
        {"a device", &root, "", base + "/lib/null.so", "-"},
        {"a link as the file", &root, "", base + "/lib/link.so", "-"},
        {"a directory link, walked with the user's rights", &nobody, "", base + "/linkdir/plain.so", "plain"},
        {"a directory link into a directory only root may enter", &nobody, "", base + "/privatelink/open.so", "-"},
        {"a directory link stays inside the root", &root, base + "/lib", "/up/plain.so", "plain"},
        {"no way out of the root", &root, base + "/lib", "/../lib/plain.so", "-"},
        {"an empty path", &root, "", "", "-"},
    };
    for (const Case& test : cases) {
        dumpproc_setProcessFileIdentity(test.identity);
        EXPECT_EQ(test.expected, opened(test.root, test.path)) << test.name;
    }
    // The program's own rights are back after each open.
    EXPECT_EQ(0, ::setfsuid(static_cast<uid_t>(-1)));

    // Below the program's own copies root reads, still without links.
    dumpproc_setProcessFileIdentity(&nobody);
    dumpproc_setOwnCopiesRoot(base + "/lib");
    EXPECT_EQ("secret", opened(base + "/lib", "/secret.so"));
    EXPECT_EQ("-", opened(base + "/lib", "/link.so"));
    EXPECT_EQ("-", opened(base + "/lib", "/up" + base + "/lib/secret.so"));
    EXPECT_EQ("-", opened("", base + "/lib/secret.so"));
}

TEST_F(ProcessFilesTest, aMappedFileIsTheOneTheProcessMapped) {
    std::string path = file("mapped.so", std::string(4096, 'm'), 0600);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* mapping = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(MAP_FAILED, mapping);
    // The name now leads to a FIFO: only the mapping still knows the file.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0666));
    MappedModule module;
    module.start = reinterpret_cast<uint64_t>(mapping);
    module.end = module.start + 4096;
    module.path = path;
    FileSystemIdentity root;
    root.uid = 0;
    root.gid = 0;
    dumpproc_setProcessFileIdentity(&root);
    struct stat status;
    fd = dumpproc_openMappedFile(::getpid(), module, "", &status);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(std::string(4096, 'm'), contentOf(fd));
    ::close(fd);
    // Once the process is gone (pid 0 here) the path is all there is.
    EXPECT_EQ(-1, dumpproc_openMappedFile(0, module, "", nullptr));
    ::munmap(mapping, 4096);
}

TEST_F(ProcessFilesTest, identityOfASecondUsersProcess) {
    FileSystemIdentity identity;
    bool read = false;
    testsupport::runProgram(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", "echo ready; exec cat"}, {}, "",
        [&](pid_t pid, const std::string&) { read = dumpproc_readFileSystemIdentity(pid, identity); });
    ASSERT_TRUE(read);
    EXPECT_EQ(NOBODY, identity.uid);
    EXPECT_EQ(NOBODY, identity.gid);
    EXPECT_TRUE(identity.groups.empty());
    EXPECT_FALSE(dumpproc_readFileSystemIdentity(2147483600, identity));
}

TEST_F(ProcessFilesTest, onlyRootsUnwritableMappedImagesAreTrusted) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool trusted;
    };
    const Case cases[] = {
        {"kestrova-root.so", 0755, 0, true},
        {"kestrova-group-writable.so", 0775, 0, false},
        {"kestrova-users.so", 0755, NOBODY, false},
    };
    std::vector<void*> mappings;
    for (const Case& test : cases) {
        const int fd = ::open(file(test.name, std::string(4096, 'x'), test.mode, test.owner).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        mappings.push_back(::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0));
        ::close(fd);
        ASSERT_NE(MAP_FAILED, mappings.back());
    }
    const std::vector<MappedModule> modules = dumpproc_listProcessModules(::getpid());
    dumpproc_holdMappedImages(::getpid(), modules);
    auto mappedFrom = [&modules](const std::string& path) {
        MappedModule found;
        for (const MappedModule& module : modules) {
            if (module.path == path) found = module;
        }
        return found;
    };
    // Swapped once held: the user's file now has root's name and the other
    // way round. The mapped images still decide.
    const std::string root = scratch_.at("kestrova-root.so");
    const std::string users = scratch_.at("kestrova-users.so");
    ASSERT_EQ(0, ::rename(root.c_str(), (root + ".old").c_str()));
    ASSERT_EQ(0, ::rename(users.c_str(), root.c_str()));
    ASSERT_EQ(0, ::rename((root + ".old").c_str(), users.c_str()));
    for (const Case& test : cases) {
        EXPECT_EQ(test.trusted, dumpproc_isTrustedImage(mappedFrom(scratch_.at(test.name)))) << test.name;
    }
    // Nothing held for a mapping that was not there: a path alone never decides.
    MappedModule unmapped;
    unmapped.path = file("kestrova-unmapped.so", "x", 0755);
    EXPECT_FALSE(dumpproc_isTrustedImage(unmapped));
    const MappedModule rootsMapping = mappedFrom(root);
    dumpproc_holdMappedImages(::getpid(), {});
    EXPECT_FALSE(dumpproc_isTrustedImage(rootsMapping));
    for (void* mapping : mappings) ::munmap(mapping, 4096);
}

// Root waits on no file system a user serves: what a descriptor lies on is
// told from its mount, and a mount the tables do not hold counts as such.
TEST(UserMountsTest, onlyFilesOnMountsOfKnownTypesThatNoUserServesAreForRoot) {
    const char* served[] = {"fuse", "fuseblk", "fuse.sshfs", "fuse.kestrovastall"};
    for (const char* type : served) EXPECT_TRUE(dumpproc_isUserServedType(type)) << type;
    const char* kernels[] = {"ext4", "tmpfs", "proc", "overlay", "xfs", "fusectl", "fuse2"};
    for (const char* type : kernels) EXPECT_FALSE(dumpproc_isUserServedType(type)) << type;
    const util::FileDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    const util::FileDescriptor program(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
    EXPECT_TRUE(dumpproc_rootMayWaitOn(status.get()));
    EXPECT_TRUE(dumpproc_rootMayWaitOn(program.get()));
    // A pipe's file system is mounted nowhere.
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    const util::FileDescriptor reading(ends[0]);
    const util::FileDescriptor writing(ends[1]);
    EXPECT_FALSE(dumpproc_rootMayWaitOn(reading.get()));
    EXPECT_FALSE(dumpproc_rootMayWaitOn(-1));
    // In a mount namespace of its own a process's program still lies on a
    // mount of the one it left, which its table does not show.
    if (::geteuid() != 0) return;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool left = ::unshare(CLONE_NEWNS) == 0;
        const util::FileDescriptor own(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
        dumpproc_setCrashedProcessMounts(0);
        ::_exit(!left ? 2 : dumpproc_rootMayWaitOn(own.get()) ? 0 : 1);
    }
    int waited = 0;
    ASSERT_EQ(child, ::waitpid(child, &waited, 0));
    EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << waited;
}

}  // namespace
