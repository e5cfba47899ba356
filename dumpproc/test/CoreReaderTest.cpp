/*
 * Checks the core note parser and the core handle built on it, first on images made in memory and
 * then on real cores of a helper with three threads. The synthetic tests damage one part of a
 * sound image at a time and expect a refusal with an error text. The real cores come from the
 * kernel or from gcore, and both go through checkCore, which compares the parsed notes with
 * eu-readelf's listing. It then opens the core, attaches the listed files and unwinds thread by
 * thread with libunwind. Tests that need a kernel core skip themselves where the system cannot
 * leave one.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <libunwind.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "CoreImage.h"
#include "dumpproc/unwinding/CoreHandle.h"
#include "dumpproc/unwinding/CoreNotes.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;
using namespace dumpproc::test;

namespace {

// The length travels beside the pointer, so zero bytes within the image do not end it early.
bool parseImage(const std::string& image, CoreNotes& notes, std::string& error) {
    return dumpproc_parseCoreImage(reinterpret_cast<const unsigned char*>(image.data()), image.size(), notes, error);
}

// Without a newline, find returns npos and the whole text comes back; empty text stays empty.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The mapped files as eu-readelf lists them: "start-end offset size path".
std::vector<std::string> readelfFiles(const std::string& core) {
    std::string text = testsupport::runShell("eu-readelf -n " + core).output;
    std::vector<std::string> files;
    std::istringstream stream(text);
    // The groups are start, end, offset and path; the size is matched but not kept. A line "
    // 400000-401000 00001000 4096 /bin/app" becomes "400000-401000 4096 /bin/app".
    const std::regex entry(R"(^\s+([0-9a-f]+)-([0-9a-f]+) ([0-9a-f]+) \d+\s+(.+)$)");
    std::smatch match;
    for (std::string line; std::getline(stream, line);) {
        if (std::regex_match(line, match, entry)) {
            // The offset is turned from hexadecimal into decimal, because checkCore prints its own
            // offsets in decimal. Start and end stay as text and must match what "%lx" prints
            // there.
            files.push_back(match[1].str() + "-" + match[2].str() + " " +
                            std::to_string(std::stoull(match[3].str(), nullptr, 16)) + " " + match[4].str());
        }
    }
    return files;
}

// Base 16 lets stoull accept the "0x" prefix. If grep finds no ENTRY line, find gives npos and
// substr throws, so a missing entry cannot pass for address 0.
uint64_t readelfEntry(const std::string& core) {
    std::string text = testsupport::runShell("eu-readelf -n " + core + " | grep -E '^ +ENTRY: '").output;
    return std::stoull(text.substr(text.find("0x")), nullptr, 16);
}

// What a kernel or gcore core of ThreeThreadCrasher must show.
void checkCore(const std::string& core, bool crashed) {
    // A failed ASSERT leaves only this function, which is why the tests call it as their last
    // step.
    CoreNotes notes;
    std::string error;
    ASSERT_TRUE(dumpproc_readCoreNotes(core, notes, error)) << error;
    std::vector<std::string> ours;
    // Two addresses of up to 16 hexadecimal digits, a dash and the final zero take 34 bytes, so
    // the buffer cannot cut a range short.
    char range[64];
    for (const MappedModule& module : notes.files) {
        std::snprintf(range, sizeof range, "%lx-%lx", static_cast<unsigned long>(module.start),
                      static_cast<unsigned long>(module.end));
        // pageOffset counts pages, not bytes: a value of 3 is printed as 12288, the form
        // readelfFiles produces.
        ours.push_back(std::string(range) + " " + std::to_string(module.pageOffset * 4096) + " " + module.path);
    }
    std::vector<std::string> expected = readelfFiles(core);
    // Without this check two empty lists would compare equal, and a missing eu-readelf would look
    // like success.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, ours);
    uint64_t entry = 0;
    ASSERT_TRUE(notes.getAuxValue(AT_ENTRY, entry));
    EXPECT_EQ(readelfEntry(core), entry);
    // Three threads: the helper is built plain in every build.
    size_t threads = std::stoul(testsupport::runShell("eu-readelf -n " + core + " | grep -c PRSTATUS").output);
    EXPECT_EQ(threads, notes.threadIds.size());
    EXPECT_EQ(3u, threads);

    std::unique_ptr<CoreHandle> handle = CoreHandle::open(core, error);
    ASSERT_TRUE(handle) << error;
    EXPECT_EQ(static_cast<int>(threads), handle->threadCount());
    EXPECT_GT(handle->attachListedFiles(), 0);
    // Valid indexes run from 0 to threadCount() - 1, so the count itself is the first one to be
    // refused.
    EXPECT_FALSE(handle->selectThread(handle->threadCount()));

    // Every thread unwinds through the attached files; the crashing one
    // through abort().
    std::string names;
    // The thread has to be selected before the cursor is set up, since the cursor takes its
    // starting registers through the handle.
    for (int index = 0; index < handle->threadCount(); ++index) {
        ASSERT_TRUE(handle->selectThread(index));
        unw_cursor_t cursor;
        ASSERT_EQ(0, unw_init_remote(&cursor, handle->addressSpace(), handle->unwindArgument()));
        int frames = 0;
        // The first frame is examined before any step. The walk ends when unw_step returns 0 at
        // the outermost frame or a negative error, and the limit of 50 ends it on a stack that
        // loops.
        do {
            unw_word_t ip = 0, sp = 0;
            ASSERT_EQ(0, unw_get_reg(&cursor, UNW_REG_IP, &ip));
            ASSERT_EQ(0, unw_get_reg(&cursor, UNW_REG_SP, &sp));
            uint64_t word = 0;
            // The stack pointer of each visited frame must lie in memory the core holds, so a walk
            // that strays off the stack is noticed here.
            EXPECT_EQ(0, handle->readWord(sp, word));
            std::string name;
            uint64_t offset = 0;
            // Names of all threads gather in one string, so the searches below ask whether some
            // thread passed through a function, not which one. Frames without a name add nothing.
            if (handle->procedureName(ip, name, offset)) names += name + " ";
        } while (++frames < 50 && unw_step(&cursor) > 0);
        // Two frames mean that at least one unw_step succeeded; reading the registers alone gives
        // just one.
        EXPECT_GE(frames, 2);
    }
    if (crashed) {
        EXPECT_NE(std::string::npos, names.find("abort")) << names;
    }
    EXPECT_NE(std::string::npos, names.find("main")) << names;
    uint64_t word = 0;
    EXPECT_EQ(-UNW_EINVAL, handle->readWord(8, word));  // no segment covers page 0
}

}  // namespace

TEST(CoreNotesTest, readsFilesAuxiliaryVectorAndThreads) {
    CoreNotes notes;
    std::string error;
    ASSERT_TRUE(parseImage(coreImage(sampleSegment()), notes, error)) << error;
    // Later checks index files[0] and files[1], so a wrong count has to stop the test here.
    ASSERT_EQ(2u, notes.files.size());
    EXPECT_EQ("/usr/bin/app", notes.files[0].path);
    EXPECT_EQ(0x7f0000002000u, notes.files[1].end);
    EXPECT_EQ(3u, notes.files[1].pageOffset);
    uint64_t entry = 0;
    EXPECT_TRUE(notes.getAuxValue(AT_ENTRY, entry));
    EXPECT_EQ(0x401020u, entry);
    // A type the vector lacks is reported by the return value, so a caller can tell it from an
    // entry whose value is 0.
    EXPECT_FALSE(notes.getAuxValue(AT_BASE, entry));
    EXPECT_EQ((std::vector<int32_t>{101, 102}), notes.threadIds);
}

// Each image differs from a sound one in one respect, so a refusal can be traced to that change.
// The label in the table names it when a case fails.
TEST(CoreNotesTest, forgedCountsSizesAndOffsetsFailCleanly) {
    std::string fileNoteText = fileNote({{0x1000, 0x2000, 0, "/a"}});
    // Wraps a descriptor in a correct note and image, leaving the descriptor as the single thing
    // that is wrong.
    auto withFileNote = [](std::string desc) {
        std::string segment;
        appendNote(segment, NT_FILE, desc);
        return coreImage(segment);
    };
    std::string hugeCount = fileNoteText;
    // An NT_FILE entry takes three 8-byte words. This count times 24 is 2^64 + 8, which wraps to 8
    // in 64 bits, so a size check done by plain multiplication would accept it.
    uint64_t count = 0x0aaaaaaaaaaaaaabULL;
    std::memcpy(&hugeCount[0], &count, sizeof count);
    // Dropping the last byte takes away the zero that ends the path, so a reader looking for it
    // would run out of the note.
    std::string unterminated = fileNoteText.substr(0, fileNoteText.size() - 1);
    // 3000 is no power of two and so cannot be a page size.
    std::string badPageSize = fileNote({{0x1000, 0x2000, 0, "/a"}}, 3000);
    std::string backwards = fileNote({{0x2000, 0x1000, 0, "/a"}});
    std::string shortStatus;
    // An x86-64 thread status takes 336 bytes, so 100 bytes end before the registers are complete.
    appendNote(shortStatus, NT_PRSTATUS, std::string(100, '\0'));
    std::string foreignFile;
    appendNote(foreignFile, NT_FILE, "ignored: not a CORE note", "LINUX");
    std::string foreignStatus;
    // 400 bytes are enough for a thread status, so this note is not refused for being short; its
    // name is what differs.
    appendNote(foreignStatus, NT_PRSTATUS, std::string(400, '\0'), "LINUX");

    std::string base = coreImage(sampleSegment());
    std::string bigDescription = base;
    // Close to the 32-bit maximum: adding 16 already wraps to 0, which tests that sizes are summed
    // in wider arithmetic.
    uint32_t descsz = 0xfffffff0u;
    // The first note follows one file header and one program header. Its descriptor size is the
    // second 4-byte field, hence offset 64 + 56 + 4 = 124.
    std::memcpy(&bigDescription[sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr) + 4], &descsz, sizeof descsz);
    std::string bigSegment = base;
    // The segment starts behind the headers, so a size equal to the whole image reaches past its
    // end by that starting offset.
    uint64_t filesz = base.size();
    std::memcpy(&bigSegment[sizeof(Elf64_Ehdr) + offsetof(Elf64_Phdr, p_filesz)], &filesz, sizeof filesz);
    std::string manyHeaders = base;
    // The largest count that is still an ordinary one, since 0xffff is PN_XNUM. The table would
    // take 65534 * 56 = 3669904 bytes, far more than the image has.
    uint16_t phnum = 0xfffe;
    std::memcpy(&manyHeaders[offsetof(Elf64_Ehdr, e_phnum)], &phnum, sizeof phnum);
    std::string extended = base;
    // PN_XNUM sends the reader to sh_info of the first section header for the real count, and
    // nothing here adds such a header.
    phnum = PN_XNUM;
    std::memcpy(&extended[offsetof(Elf64_Ehdr, e_phnum)], &phnum, sizeof phnum);
    std::string notCore = base;
    // Only the low byte of the little-endian e_type is written; the high byte is already 0 because
    // ET_CORE is 4.
    notCore[offsetof(Elf64_Ehdr, e_type)] = ET_EXEC;
    std::string class32 = base;
    class32[EI_CLASS] = ELFCLASS32;

    const std::pair<const char*, std::string> forgeries[] = {
        {"NT_FILE count", withFileNote(hugeCount)},
        {"NT_FILE name", withFileNote(unterminated)},
        {"NT_FILE page size", withFileNote(badPageSize)},
        {"NT_FILE range", withFileNote(backwards)},
        {"NT_FILE short", withFileNote(std::string(8, '\0'))},
        {"status size", coreImage(shortStatus)},
        // libunwind reads these by type, whatever the note's name.
        {"NT_FILE under another name", coreImage(sampleSegment() + foreignFile)},
        {"NT_PRSTATUS under another name", coreImage(sampleSegment() + foreignStatus)},
        {"note size", bigDescription},
        {"segment size", bigSegment},
        {"header count", manyHeaders},
        {"extended count", extended},
        {"type", notCore},
        {"class", class32},
    };
    for (const auto& forgery : forgeries) {
        // Fresh objects for each case keep an earlier error text from satisfying the check below.
        CoreNotes notes;
        std::string error;
        EXPECT_FALSE(parseImage(forgery.second, notes, error)) << forgery.first;
        EXPECT_FALSE(error.empty()) << forgery.first;
    }
    // Every truncation of a sound core fails (or, cut inside padding, reads
    // only what is whole) without reading past the end.
    for (size_t length = 0; length < base.size(); ++length) {
        CoreNotes notes;
        std::string error;
        // The copy holds exactly length bytes, so a read past the cut leaves the allocation, where
        // a memory checker can notice it. Passing base with a smaller length would hide such a
        // read. Length 0 covers the empty input.
        std::vector<unsigned char> copy(base.begin(), base.begin() + static_cast<long>(length));
        EXPECT_FALSE(dumpproc_parseCoreImage(copy.data(), copy.size(), notes, error)) << length;
    }
}

TEST(CoreNotesTest, manyProgramHeadersAtOneNoteStayBounded) {
    // A million program headers (extended numbering) that all name one note
    // segment: what the notes add up to is bounded over all of them.
    const uint32_t count = 1u << 20;
    // Takes the headers coreImage makes, repeats the note header count times, then appends the
    // segment and one section header that carries the real count.
    auto image = [count](const std::string& segment) {
        std::string core = coreImage(segment);
        Elf64_Ehdr header;
        std::memcpy(&header, core.data(), sizeof header);
        Elf64_Phdr note;
        std::memcpy(&note, core.data() + sizeof header, sizeof note);
        // The segment moves behind the enlarged table: 64 + 1048576 * 56 = 58720320. Every
        // repeated header points to this one place.
        note.p_offset = sizeof header + uint64_t(count) * sizeof note;
        // 1048576 does not fit the 16-bit e_phnum, so PN_XNUM stands there and sh_info below holds
        // the number.
        header.e_phnum = PN_XNUM;
        header.e_shoff = note.p_offset + segment.size();
        header.e_shentsize = sizeof(Elf64_Shdr);
        std::string result(reinterpret_cast<const char*>(&header), sizeof header);
        result.reserve(header.e_shoff + sizeof(Elf64_Shdr));
        for (uint32_t index = 0; index < count; ++index)
            result.append(reinterpret_cast<const char*>(&note), sizeof note);
        result += segment;
        Elf64_Shdr section = {};
        section.sh_info = count;
        return result + std::string(reinterpret_cast<const char*>(&section), sizeof section);
    };
    std::string auxv;
    appendNote(auxv, NT_AUXV, auxvNote({{AT_PAGESZ, 4096}, {AT_ENTRY, 0x401020}}));
    std::string file;
    appendNote(file, NT_FILE, fileNote({{0x1000, 0x2000, 0, "/a"}}));
    std::string status;
    appendNote(status, NT_PRSTATUS, threadStatus(7));
    std::string padding;
    appendNote(padding, 0x999, std::string(1024, 'p'));

    CoreNotes notes;
    std::string error;
    ASSERT_TRUE(parseImage(image(auxv), notes, error)) << error;
    // The same note read over and over must still leave just its two entries, so repeats neither
    // pile up nor make the core fail.
    EXPECT_EQ(2u, notes.auxv.size());
    // Each repetition would add one file, one thread or 1024 bytes of description; the last alone
    // would add up to 1 GiB.
    const std::pair<const char*, std::string> bounded[] = {
        {"files", image(file)},
        {"threads", image(status)},
        {"note bytes", image(padding)},
    };
    for (const auto& test : bounded) {
        EXPECT_FALSE(parseImage(test.second, notes, error)) << test.first;
        EXPECT_FALSE(error.empty()) << test.first;
        // The limits hold after a refusal too: the parser has to stop before the lists grow, not
        // merely report failure afterwards.
        EXPECT_LE(notes.files.size(), CORE_FILES_LIMIT) << test.first;
        EXPECT_LE(notes.threadIds.size(), CORE_THREADS_LIMIT) << test.first;
    }
}

TEST(CoreNotesTest, refusesWhatIsNoCoreFile) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    CoreNotes notes;
    std::string error;
    // An ELF program, a directory and an absent path fail at different stages of opening and
    // reading, and all three must come back as false.
    EXPECT_FALSE(dumpproc_readCoreNotes("/bin/sh", notes, error));
    EXPECT_FALSE(dumpproc_readCoreNotes(scratch.path(), notes, error));
    EXPECT_FALSE(dumpproc_readCoreNotes(scratch.at("absent"), notes, error));
    // The literal is split because a hexadecimal escape takes every hex digit after it, and the E
    // would become part of "\x7f".
    EXPECT_FALSE(CoreHandle::open(scratch.write("short",
                                                "\x7f"
                                                "ELF"),
                                  error));
    // 200 bytes keep the 120 bytes of headers whole and cut the note segment they describe.
    std::string forged = scratch.write("forged", coreImage(sampleSegment()).substr(0, 200));
    EXPECT_FALSE(CoreHandle::open(forged, error));
}

TEST(CoreReaderTest, kernelCoreOfAThreeThreadCrasher) {
    std::string pattern = firstLine(testsupport::readFile("/proc/sys/kernel/core_pattern"));
    // A pipe sends the core to a program, a "%" makes the file name vary and a "/" puts it in
    // another folder. In these cases the core cannot be found under the plain name used below.
    if (pattern.empty() || pattern[0] == '|' || pattern.find('%') != std::string::npos ||
        pattern.find('/') != std::string::npos) {
        GTEST_SKIP() << "needs a kernel's core pattern that leaves a plain core file in the working folder, it is \""
                     << pattern << "\"";
    }
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string helper = testsupport::helperPath("ThreeThreadCrasher");
    testsupport::ChildResult result = testsupport::runProgram(helper, {helper, "crash"}, {}, scratch.path());
    // Death by a signal is reported as 128 plus its number, so abort gives 134.
    ASSERT_EQ(128 + SIGABRT, result.exitCode);
    std::string core = scratch.at(pattern);
    if (::access(core.c_str(), R_OK) != 0) {
        // The kernel may append the process id, making "core" into "core.4242", so any name that
        // begins with the pattern is accepted.
        std::string listing = testsupport::runShell("ls " + scratch.path() + " | grep '^" + pattern + "'").output;
        if (listing.empty()) GTEST_SKIP() << "the kernel wrote no core (core dumps restricted here)";
        core = scratch.at(firstLine(listing));
    }
    checkCore(core, true);
}

TEST(CoreReaderTest, gcoreOfAStoppedChild) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string helper = testsupport::helperPath("ThreeThreadCrasher");
    std::string core;
    // Starts as a failure, so the test cannot pass if the callback never ran.
    int gcoreStatus = -1;
    testsupport::ChildResult result =
        testsupport::runProgram(helper, {helper, "wait"}, {}, "", [&](pid_t pid, const std::string&) {
            std::string prefix = scratch.at("gcore");
            gcoreStatus =
                testsupport::runShell("gcore -o " + prefix + " " + std::to_string(pid) + " >/dev/null 2>&1").exitCode;
            // gcore adds a dot and the process id to the prefix it is given.
            core = prefix + "." + std::to_string(pid);
        });
    // The child must still end normally after gcore has stopped and released it.
    EXPECT_EQ(0, result.exitCode);
    ASSERT_EQ(0, gcoreStatus);
    checkCore(core, false);
}
