/*
 * Checks how the files mapped into a process are listed, identified by version and packed into a
 * tar archive. Headers and single entries are built in memory and compared byte by byte, while
 * whole archives are read back with the system's tar and Python, so that writer and reader do not
 * share a mistake. The larger cases follow the path of the program: a module list, read from /proc
 * or made by hand, goes into the archive writer, which leaves libs.tar.gz and an unpacked libs
 * tree. Messages go through the one open dump log, which has to be opened before the call under
 * test and closed before its file is read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/FileWriter.h"
#include "dumpproc/capture/DumpSizeEstimate.h"
#include "dumpproc/unwinding/LibsArchive.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "dumpproc/unwinding/ModuleVersion.h"
#include "dumpproc/unwinding/TarHeader.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;

namespace {

// Collects what is written, for checking entries byte by byte.
class MemoryWriter : public FileWriter {
public:
    int64_t write(const void* data, uint64_t length) override {
        bytes.append(static_cast<const char*>(data), length);
        return static_cast<int64_t>(length);
    }
    // Zeros are really appended, so padding shows up in the bytes. The result is the new total
    // length, like a seek position, and not the number of bytes skipped as write() would suggest.
    int64_t skip(uint64_t length) override {
        bytes.append(length, '\0');
        return static_cast<int64_t>(bytes.size());
    }
    std::string bytes;
};

// Stops at the first NUL or at the field's end, since a tar field that is filled completely has no
// terminator.
std::string field(const TarHeader& header, size_t offset, size_t length) {
    const char* start = reinterpret_cast<const char*>(header.data()) + offset;
    return std::string(start, strnlen(start, length));
}

// The sum is taken with the eight checksum bytes 148 to 155 counted as blanks, then compared with
// the stored octal number, which must end in a NUL and a blank. Six digits suffice: 512 bytes of
// 255 give 130560, octal 377000. The loop covers the whole header, so this fits headers of a
// single block.
bool checksumHolds(const TarHeader& header) {
    unsigned long sum = 0;
    for (size_t i = 0; i < header.size(); ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return std::strtoul(field(header, 148, 8).c_str(), nullptr, 8) == sum && header[154] == 0 && header[155] == ' ';
}

// Gives the output with its trailing newline and drops the exit code, so a failed command shows up
// only as a wrong text.
std::string archiveShell(const std::string& command) { return testsupport::runShell(command).output; }

// zlib's file as a process's maps name it: the file itself, not its link.
std::string zlibFile() {
    // An empty result means that the library is not installed at this path.
    char resolved[4096];
    return ::realpath("/usr/lib/x86_64-linux-gnu/libz.so.1", resolved) != nullptr ? resolved : "";
}

// One entry of a file appended through appendTarFile from a file of the
// content, with a stated size.
std::string appendedEntry(const std::string& content, uint64_t statedSize, const std::string& logPath) {
    // The stated size is passed apart from the content, so a caller can play a file that grew or
    // shrank between stat and read.
    testsupport::ScratchDirectory directory("kestrova-tar");
    std::string path = directory.write("file", content);
    int fd = ::open(path.c_str(), O_RDONLY);
    MemoryWriter writer;
    EXPECT_TRUE(dumpproc_openDumpLog(logPath));
    EXPECT_TRUE(dumpproc_appendTarFile(writer, "/opt/lib/file", fd, statedSize, 1234567));
    dumpproc_closeDumpLog();
    ::close(fd);
    return writer.bytes;
}

}  // namespace

TEST(TarHeaderTest, fillsTheUstarFieldsAndSplitsLongNames) {
    // Numbers are stored as octal text: the size 1000 becomes 1750, and the time 0x5f5e100, which
    // is 100000000, becomes 575360400. The leading slash of the name is dropped.
    TarHeader file = dumpproc_writeTarHeader("/usr/lib/libz.so.1.2.13", 1000, 0x5f5e100, "");
    EXPECT_EQ("usr/lib/libz.so.1.2.13", field(file, 0, 100));
    EXPECT_EQ("0000755", field(file, 100, 8));
    EXPECT_EQ("0001750", field(file, 108, 8));
    EXPECT_EQ("00000001750", field(file, 124, 12));
    EXPECT_EQ("00575360400", field(file, 136, 12));
    EXPECT_EQ('0', file[156]);
    EXPECT_EQ("ustar", field(file, 257, 6));
    // The version is two characters without a terminator, so exactly two bytes are read; the user
    // name follows directly at 265.
    EXPECT_EQ("00", field(file, 263, 2));
    EXPECT_EQ("user", field(file, 265, 32));
    EXPECT_EQ("group", field(file, 297, 32));
    EXPECT_TRUE(checksumHolds(file));

    // A non-empty last argument turns the entry into a symbolic link: type '2', the target at
    // offset 157 and no content.
    TarHeader link = dumpproc_writeTarHeader("/lib64", 0, 7, "usr/lib64");
    EXPECT_EQ('2', link[156]);
    EXPECT_EQ("usr/lib64", field(link, 157, 100));
    EXPECT_EQ("00000000000", field(link, 124, 12));
    EXPECT_TRUE(checksumHolds(link));

    // 150 characters: split at the first '/' at or after position 51.
    std::string name = "/" + std::string(40, 'a') + "/" + std::string(20, 'b') + "/" + std::string(87, 'c');
    ASSERT_EQ(150u, name.size());
    // The slashes stand at 0, 41 and 62. Cutting at 41 would leave 20 + 1 + 87 = 108 characters
    // for the 100-byte name field, so the cut falls at 62: 61 characters go into the prefix and 87
    // into the name. The slash between them is stored in neither, as readers add it again.
    TarHeader split = dumpproc_writeTarHeader(name, 1, 1, "");
    EXPECT_EQ(std::string(40, 'a') + "/" + std::string(20, 'b'), field(split, 345, 155));
    EXPECT_EQ(std::string(87, 'c'), field(split, 0, 100));
    EXPECT_TRUE(checksumHolds(split));

    // Beyond the octal field: base 256.
    TarHeader huge = dumpproc_writeTarHeader("/big", 9ULL << 30, 1ULL << 34, "");
    // Eleven octal digits end just below 8 GiB, so 9 GiB cannot be written as text. The first byte
    // 0x80 marks a binary number, whose big-endian value stands in the eleven bytes after it.
    EXPECT_EQ(0x80, huge[124]);
    uint64_t size = 0;
    for (size_t i = 125; i < 136; ++i) size = (size << 8) | huge[i];
    EXPECT_EQ(9ULL << 30, size);
    EXPECT_EQ(0x80, huge[136]);
    EXPECT_TRUE(checksumHolds(huge));
}

TEST(TarHeaderTest, longNamesAndTargetsRoundTripThroughTar) {
    testsupport::ScratchDirectory directory("kestrova-tar");
    // 300 bytes in components no ustar prefix can take, and one 200-byte
    // component; a link target of 180 bytes.
    const std::string deep =
        "/opt/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/lib" + std::string(47, 'f') + ".so";
    // The last component alone has 203 bytes, more than either the name field (100) or the prefix
    // (155) can hold, so no choice of slash helps.
    const std::string wide = "/opt/" + std::string(200, 'w') + ".so";
    const std::string target = "../" + std::string(177, 't');
    ASSERT_EQ(300u, deep.size());
    std::string file = directory.write("content", "abc");
    MemoryWriter writer;
    for (const std::string& name : {deep, wide}) {
        int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_TRUE(dumpproc_appendTarFile(writer, name, fd, 3, 1234567)) << name;
        ::close(fd);
    }
    // A long name and target need more than one block. The result must still be whole blocks, or
    // whatever follows it in the archive would be read from the wrong offset.
    TarHeader link = dumpproc_writeTarHeader(wide + ".1", 0, 1234567, target);
    EXPECT_EQ(0u, link.size() % TAR_BLOCK);
    writer.bytes.append(reinterpret_cast<const char*>(link.data()), link.size());
    // Two zero blocks mark the end of a tar archive.
    writer.bytes.append(2 * TAR_BLOCK, '\0');
    std::string archive = directory.write("archive.tar", writer.bytes);
    testsupport::ChildResult listing = testsupport::runShell("tar -tvf " + archive + " 2>&1");
    ASSERT_EQ(0, listing.exitCode) << listing.output;
    // The blank before and the newline after the name make the match cover all of it, so a
    // shortened name would not pass.
    EXPECT_NE(std::string::npos, listing.output.find(" " + deep.substr(1) + "\n")) << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find(" " + wide.substr(1) + "\n")) << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find(" " + wide.substr(1) + ".1 -> " + target + "\n"))
        << listing.output;
    // Getting the content by its long name shows that the data still lies directly behind the
    // header blocks.
    EXPECT_EQ("abc", testsupport::runShell("tar -xOf " + archive + " " + deep.substr(1)).output);
}

TEST(LibsArchiveTest, entriesArePaddedAndKeepTheirStatedSize) {
    testsupport::ScratchDirectory logs("kestrova-tar-log");
    std::string log = logs.at("dump.log");
    const std::string content(1000, 'x');
    std::string entry = appendedEntry(content, 1000, log);
    // One header block, then 1000 bytes rounded up to the next multiple of 512, which is 1024; the
    // last 24 bytes are zero.
    ASSERT_EQ(512u + 1024u, entry.size());
    EXPECT_EQ(content, entry.substr(512, 1000));
    EXPECT_EQ(std::string(24, '\0'), entry.substr(1512));

    // A content that already ends on a block boundary gets no extra padding block.
    EXPECT_EQ(512u + 4096u, appendedEntry(std::string(4096, 'y'), 4096, log).size());
    EXPECT_EQ("", testsupport::readFile(log));

    // Grown since its size was taken: cut to the stated size, with a warning.
    std::string grown = appendedEntry(content + std::string(100, 'z'), 1000, log);
    // The header has already promised 1000 bytes, so the 100 extra ones must not reach the
    // archive, where they would shift every later header.
    EXPECT_EQ(512u + 1024u, grown.size());
    EXPECT_EQ(content, grown.substr(512, 1000));
    EXPECT_EQ("File '/opt/lib/file' larger than stat result, truncating\n", testsupport::readFile(log));

    // Shrunk: zero-filled to the stated size.
    ::unlink(log.c_str());
    // The log with the earlier warning was removed just before, so only this entry's message is
    // expected. Of the 424 zeros, 400 fill up to the stated size and 24 pad the block.
    std::string shrunk = appendedEntry(std::string(600, 'w'), 1000, log);
    EXPECT_EQ(512u + 1024u, shrunk.size());
    EXPECT_EQ(std::string(424, '\0'), shrunk.substr(512 + 600, 424));
    EXPECT_EQ("File '/opt/lib/file' could not be stored fully, padding\n", testsupport::readFile(log));
}

TEST(LibsArchiveTest, archivesEachMappedElfOnceWithItsLinks) {
    testsupport::ScratchDirectory directory("kestrova-libs");
    std::vector<MappedModule> modules;
    testsupport::runProgram(testsupport::helperPath("IdleChild"), {"IdleChild"}, {}, "",
                            [&](pid_t pid, const std::string&) {
                                // Both calls sit in the callback because they need the child's
                                // pid: the list is read from its /proc entry, and the archive is
                                // written for that same process.
                                modules = dumpproc_listProcessModules(pid);
                                dumpproc_writeLibsArchive(nullptr, modules, directory.path(), "", true, pid);
                            });
    std::set<std::string> elfFiles;
    std::map<std::string, int> ranges;
    for (const MappedModule& module : modules) {
        ++ranges[module.path];
        // A file is usually mapped in several ranges, but only one starting at offset 0 shows its
        // ELF header. The set keeps each path once, and deleted files are left out since their
        // path no longer leads to them.
        if (module.pageOffset == 0 && module.path.find(" (deleted)") == std::string::npos) elfFiles.insert(module.path);
    }
    // Stops here if the list is too short, as the loops below would pass on an empty one without
    // checking anything.
    ASSERT_GE(elfFiles.size(), 5u);
    EXPECT_TRUE(elfFiles.count(testsupport::helperPath("IdleChild")));
    for (const auto& entry : ranges) EXPECT_GE(entry.second, 1);

    std::string archive = directory.at("libs.tar.gz");
    std::istringstream listing(archiveShell("tar -tvzf " + archive));
    std::map<std::string, int> regular;
    std::map<std::string, std::string> links;
    for (std::string line; std::getline(listing, line);) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time, name, arrow, target;
        // The columns of "tar -tv" are split at blanks, so this works for paths without blanks. A
        // regular file has no arrow or target, and both then stay empty.
        words >> mode >> owner >> size >> date >> time >> name >> arrow >> target;
        if (mode[0] == '-') ++regular["/" + name];
        if (mode[0] == 'l') links["/" + name] = target;
    }
    for (const std::string& file : elfFiles) {
        // A file missing from the archive is created in the map with the count 0 and fails here;
        // one stored twice has the count 2.
        EXPECT_EQ(1, regular[file]) << file;
        EXPECT_EQ(0, testsupport::runShell("cmp -s " + file + " " + directory.at("libs") + file).exitCode) << file;
    }
    // The loop above covers the expected files only; the equal sizes rule out regular entries
    // beyond them.
    EXPECT_EQ(elfFiles.size(), regular.size());
    EXPECT_EQ("usr/lib", links["/lib"]);
    EXPECT_EQ("usr/lib64", links["/lib64"]);
    // The C++ runtime every test program maps, through its versioned link.
    EXPECT_EQ(archiveShell("readlink -n /usr/lib/x86_64-linux-gnu/libstdc++.so.6"),
              links["/usr/lib/x86_64-linux-gnu/libstdc++.so.6"]);
    for (const auto& link : links) {
        char resolved[4096];
        ASSERT_NE(nullptr, ::realpath(link.first.c_str(), resolved)) << link.first;
        struct stat status;
        ASSERT_EQ(0, ::stat(resolved, &status));
        // Each link must lead to a directory or to a file that was archived, so none dangles once
        // the archive is unpacked elsewhere.
        EXPECT_TRUE(S_ISDIR(status.st_mode) || elfFiles.count(resolved)) << link.first;
        EXPECT_EQ(link.second, archiveShell("readlink -n " + directory.at("libs") + link.first));
    }
    // Counts the members with a second reader. An entry that is neither file nor link, or a link
    // stored twice, is not visible in the two maps but raises this number.
    EXPECT_EQ(
        std::to_string(regular.size() + links.size()) + "\n",
        archiveShell("python3 -c 'import tarfile,sys; print(len(tarfile.open(sys.argv[1]).getmembers()))' " + archive));

    // An archive that exists is left alone.
    struct stat before;
    ASSERT_EQ(0, ::stat(archive.c_str(), &before));
    dumpproc_writeLibsArchive(nullptr, modules, directory.path(), "", false, 0);
    struct stat after;
    ASSERT_EQ(0, ::stat(archive.c_str(), &after));
    // Writing the archive again would give it a new modification time.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A library below a deep root and a link to it whose target is over the
// header's 100 bytes: both come whole through the archive, the tree made
// with it and a second extraction of the archive.
TEST(LibsArchiveTest, longNamesAndLinkTargetsComeWholeOutOfTheArchiveAndItsTrees) {
    testsupport::ScratchDirectory directory("kestrova-libs");
    const std::string library = "/opt/" + std::string(120, 'd') + "/" + std::string(60, 'e') + "/libz.so.1";
    std::string target;
    // The target is 60 times "./" plus "libz.so.1", so 120 + 9 = 129 bytes, yet it still names the
    // file next to the link.
    for (int i = 0; i < 60; ++i) target += "./";
    target += "libz.so.1";
    ASSERT_GT(target.size(), 100u);
    const std::string root = directory.makeDirectory("root", 0755);
    const std::string folder = library.substr(0, library.rfind('/'));
    ASSERT_EQ(0, testsupport::runShell("mkdir -p " + root + folder + " && cp -L /usr/lib/x86_64-linux-gnu/libz.so.1 " +
                                       root + library + " && ln -s " + target + " " + root + folder + "/libz.so")
                     .exitCode);
    // The path is the one seen below the root, which is passed separately. With pid 0 there is no
    // process to ask, and only the library is listed: the link beside it has to be found by the
    // archive writer.
    MappedModule module;
    module.path = library;
    module.end = 4096;
    const std::string dump = directory.makeDirectory("dump", 0755);
    dumpproc_writeLibsArchive(nullptr, {module}, dump, root, true, 0);

    const std::string listing = archiveShell("tar -tvzf " + dump + "/libs.tar.gz");
    EXPECT_NE(std::string::npos, listing.find(library.substr(1) + "\n")) << listing;
    EXPECT_NE(std::string::npos, listing.find(folder.substr(1) + "/libz.so -> " + target + "\n")) << listing;
    const std::string extracted = directory.makeDirectory("extracted", 0755);
    const int archiveFd = ::open((dump + "/libs.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    const int treeFd = ::open(extracted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dumpproc_extractLibsArchive(archiveFd, treeFd, UINT64_MAX);
    ::close(archiveFd);
    ::close(treeFd);
    // The tree written along with the archive and the one extracted from it must pass the same
    // checks, without the root's path in front of the names.
    for (const std::string& tree : {dump + "/libs", extracted}) {
        EXPECT_EQ(target, archiveShell("readlink -n " + tree + folder + "/libz.so")) << tree;
        EXPECT_EQ(0, testsupport::runShell("cmp -s " + root + library + " " + tree + library).exitCode) << tree;
    }
}

TEST(ModuleListTest, readsMapsLinesWithFilesOnly) {
    struct Case {
        const char* line;
        MapsLine kind;
        uint64_t start, end, pageOffset;
        const char* path;
    };
    // The offset column is in bytes and hexadecimal, so 00002000 gives page offset 2. Blanks after
    // the path are cut, those inside it and the "(deleted)" mark are kept. Anonymous memory and
    // "[stack]" are skipped, while a line that cannot be parsed gives END, a different result.
    const Case cases[] = {
        {"7f00-8f00 r-xp 00002000 08:01 1234   /usr/lib/libz.so.1  \n", MapsLine::MODULE, 0x7f00, 0x8f00, 2,
         "/usr/lib/libz.so.1"},
        {"7f00-8f00 rw-p 00000000 00:00 0 \n", MapsLine::SKIPPED, 0, 0, 0, ""},
        {"7ffc0000-7ffd0000 rw-p 00000000 00:00 0   [stack]\n", MapsLine::SKIPPED, 0, 0, 0, ""},
        {"1000-2000 r--p 00000000 08:01 7 /tmp/a file (deleted)\n", MapsLine::MODULE, 0x1000, 0x2000, 0,
         "/tmp/a file (deleted)"},
        {"garbage\n", MapsLine::END, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        MappedModule module;
        ASSERT_EQ(c.kind, dumpproc_parseModuleLine(c.line, module)) << c.line;
        if (c.kind != MapsLine::MODULE) continue;
        EXPECT_EQ(c.start, module.start);
        EXPECT_EQ(c.end, module.end);
        EXPECT_EQ(c.pageOffset, module.pageOffset);
        EXPECT_EQ(c.path, module.path);
    }
    std::vector<MappedModule> list(2);
    list[0].start = 0x1000;
    list[0].end = 0x2000;
    list[1].start = 0x2000;
    list[1].end = 0x3000;
    // The end of a range is exclusive: 0x2000 belongs to the second module although the first ends
    // there, and 0x3000 belongs to none.
    EXPECT_EQ(&list[1], dumpproc_findModuleByAddress(nullptr, list, 0x2000));
    EXPECT_EQ(nullptr, dumpproc_findModuleByAddress(nullptr, list, 0x3000));
    EXPECT_EQ(&list[0], dumpproc_getMainModule(nullptr, list));
    // Indexes count from 0, so 2 is just past a list of two and gives null.
    EXPECT_EQ(nullptr, dumpproc_getModule(nullptr, list, 2));
    EXPECT_EQ(2u, dumpproc_getModuleCount(nullptr, list));
    // This pid is far above the largest that Linux hands out, so there is no such process; the
    // result is an empty list and not an error.
    EXPECT_TRUE(dumpproc_listProcessModules(0x7ffffff0).empty());
    // A container's root may hold its own "proc" (a forged maps, a FIFO): the
    // module list and the size estimate read the host's /proc only.
    testsupport::ScratchDirectory root("kestrova-container");
    const std::string own = std::to_string(::getpid());
    root.makeDirectory("proc/" + own, 0755);
    root.write("proc/" + own + "/maps", "1000-2000 r-xp 00000000 08:01 7 /forged/libforged.so\n");
    // Opening a FIFO for reading blocks until a writer comes, so a lookup below the root would
    // hang the test at this point.
    ASSERT_EQ(0, ::mkfifo(root.at("proc/" + own + "/coredump_filter").c_str(), 0644));
    const std::vector<MappedModule> modules = dumpproc_listProcessModules(::getpid());
    ASSERT_FALSE(modules.empty());
    for (const MappedModule& module : modules) EXPECT_EQ(std::string::npos, module.path.find("forged"));
    DumpSizeEstimate estimate;
    dumpproc_estimateDumpSize(estimate, ::getpid(), root.path());
    // The forged maps describe only 0x1000 bytes, so a larger estimate has to come from the real
    // process. Likewise the forged directory holds nothing to count threads from.
    EXPECT_GT(estimate.coreSize, 0x2000u);
    EXPECT_GT(dumpproc_countThreads(::getpid(), root.path()), 0u);
}

TEST(ModuleVersionTest, buildIdIdTextDigestOrNothing) {
    std::string readelf = archiveShell("readelf -n " + zlibFile() + " | sed -n 's/.*Build ID: //p'");
    // 40 hexadecimal digits and the newline. A library without a build id would stop the test
    // here, before substr() is used on the text.
    ASSERT_EQ(41u, readelf.size());
    ModuleVersion zlib;
    dumpproc_getModuleVersion(zlib, zlibFile());
    EXPECT_EQ("GNU Build-Id: " + readelf.substr(0, 40), dumpproc_formatModuleVersion(zlib));

    // An ELF header without program headers, with an "$Id:" text.
    std::string elf = std::string(
                          "\x7f"
                          "ELF\x02\x01\x01",
                          7) +
                      std::string(57, '\0') + "text $Id: 1.2.3   $ more";
    testsupport::ScratchDirectory directory("kestrova-version");
    ModuleVersion agent;
    // The header is 7 + 57 = 64 bytes, the size of a 64-bit ELF header, and its zero fields
    // announce no program headers, hence no build id. The text between "$Id:" and the next "$" is
    // then used, without the blanks around it.
    dumpproc_getModuleVersion(agent, directory.write("libkestrovaagent.so", elf));
    EXPECT_EQ("1.2.3", dumpproc_formatModuleVersion(agent));

    // Other files are never searched for "$Id:": no build id, so the digest.
    std::string other = directory.write("libother.so", elf);
    ModuleVersion digest;
    dumpproc_getModuleVersion(digest, other);
    EXPECT_TRUE(digest.md5Computed);
    EXPECT_EQ("MD5: " + archiveShell("md5sum " + other).substr(0, 32), dumpproc_formatModuleVersion(digest));

    struct Failure {
        std::string path;
        const char* text;
    };
    const Failure failures[] = {
        {directory.at("missing.so"), "Failed to open file for version check"},
        {directory.path(), "Not a regular file"},
        {directory.write("text.so", "plain text"), "Could not determine ELF bitness"},
    };
    for (const Failure& failure : failures) {
        ModuleVersion version;
        try {
            dumpproc_getModuleVersion(version, failure.path);
            // Reached only if no exception came. An exception of a type other than
            // std::runtime_error is not caught here and fails the test as well.
            ADD_FAILURE() << failure.path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(failure.text, error.what());
        }
    }
    EXPECT_EQ("", dumpproc_formatModuleVersion(ModuleVersion()));
}

TEST(ModuleVersionTest, mappedFilesListShowsVersionsAndNotAvailable) {
    testsupport::ScratchDirectory directory("kestrova-version");
    std::vector<MappedModule> list(2);
    // Nothing needs to be mapped at these addresses: they are only printed, and the version is
    // read through the path.
    list[0] = {0x7f0000000000, 0x7f0000010000, 0, zlibFile()};
    // getModuleVersion throws for a file that cannot be opened; the list has to turn this into
    // "n/a" and carry on.
    list[1] = {0x7f0000020000, 0x7f0000030000, 3, "/opt/gone/libmissing.so"};
    ASSERT_TRUE(dumpproc_openDumpLog(directory.at("dump.log")));
    dumpproc_listMappedFiles(nullptr, list, "");
    dumpproc_closeDumpLog();
    std::string buildId = archiveShell("readelf -n " + zlibFile() + " | sed -n 's/.*Build ID: //p'");
    EXPECT_EQ(
        "\nmapped files:\n"
        "  00007f0000000000-00007f0000010000    0 " +
            zlibFile() + " (GNU Build-Id: " + buildId.substr(0, 40) +
            ")\n"
            "  00007f0000020000-00007f0000030000    3 /opt/gone/libmissing.so (n/a)\n",
        testsupport::readFile(directory.at("dump.log")));
}
