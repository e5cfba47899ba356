/*
 * Packs a process's mapped ELF files and the links leading to them into a compressed tar, unpacks
 * such an archive again, and lists the mappings in the dump log. dumpproc_writeLibsArchive creates
 * the outputs and hands them to dumpproc_writeLibsArchiveTo, which stores the files first, because
 * the links worth keeping are found from the paths already archived. dumpproc_appendTarFile keeps
 * each entry as long as its header says; dumpproc_extractLibsArchive relies on that to find the
 * next header. After a failed write no further entry is added.
 */
#include "dumpproc/unwinding/LibsArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/DumpTree.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/GZFileWriter.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "dumpproc/unwinding/ModuleVersion.h"
#include "dumpproc/unwinding/TarHeader.h"
#include "processgroupid/PgiUtil.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const size_t COPY_CHUNK = 4096;
// A link's whole target (Linux's longest): the archive stores one over the
// header's field in a long-name entry, so no link is cut to point elsewhere.
const size_t LINK_TARGET_LIMIT = 4095;
// Links followed from one directory entry before it is given up.
const int LINK_HOPS = 40;

using processgroupid::PGIUTIL_PATH_SIZE;

// Falls back to the change time for files whose modification time is 0.
uint64_t entryTime(const struct stat& status) {
    return static_cast<uint64_t>(status.st_mtime != 0 ? status.st_mtime : status.st_ctime);
}

// Reads the magic and the class byte with pread, which leaves the offset at 0:
// dumpproc_appendTarFile later reads the same descriptor from its current offset.
bool isElf(int fd) {
    unsigned char header[5] = {};
    return ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           dumpproc_getElfClassOfHeader(header, sizeof header) != 0;
}

bool isLink(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The path as the process resolves it below the root; "" when it cannot.
std::string resolveUnderRoot(const std::string& sysroot, const std::string& path) {
    char resolved[PGIUTIL_PATH_SIZE];
    // An absolute link target is meant below the sysroot, not on the host, so the root is passed
    // along instead of being glued to the path.
    const char* root = sysroot.empty() ? "/" : sysroot.c_str();
    return processgroupid::pgiutil_realPathUnderRoot(root, "/", path.c_str(), resolved) != nullptr ? resolved : "";
}

// The directory of an absolute path, relative to "/" ("" for a file in "/").
std::string relativeDirectoryOf(const std::string& path) {
    // "/usr/lib/libz.so" gives "usr/lib"; the leading slash goes because the result is used below
    // a directory descriptor.
    const std::string directory = dumpproc_directoryOf(path);
    return directory.empty() ? directory : directory.substr(1);
}

// Copies the file into its place below the tree, as a new file.
void copyBeneath(int tree, const std::string& path, int fd) {
    // Failures here are silent: the extracted copy is an extra, and the archive entry is written
    // regardless.
    const util::FileDescriptor directory(dumpproc_makeDirectoryBeneath(tree, relativeDirectoryOf(path), 0775));
    if (directory.get() < 0) return;
    RunFile out(directory.get(), processgroupid::pgiutil_baseName(path.c_str()));
    if (!out.open(RunFile::Creation::NEW, 0666)) return;
    out.keep();
    char buffer[COPY_CHUNK];
    // Keeps its own offset, so the descriptor still stands at the start when the file is archived
    // afterwards.
    for (off_t offset = 0;;) {
        ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count <= 0 || out.write(buffer, static_cast<uint64_t>(count)) != count) break;
        offset += count;
    }
}

// Only a canonical absolute path may name a place in the extracted tree.
bool isCanonical(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // Only a whole ".." component is refused: "/usr/../etc" and "/usr/.." fail, while
    // "/usr/..data/x" passes because a letter follows the dots.
    for (size_t at = path.find("/.."); at != std::string::npos; at = path.find("/..", at + 1)) {
        char after = at + 3 < path.size() ? path[at + 3] : '\0';
        if (after == '\0' || after == '/') return false;
    }
    return true;
}

}  // namespace

// The header is written before the content, so its size is a promise the rest must meet. For a
// stated 1300 bytes of which only 1000 can be read, 300 are filled in, and 236 more complete the
// third block of 512.
bool dumpproc_appendTarFile(FileWriter& writer, const std::string& name, int fd, uint64_t size, uint64_t time) {
    TarHeader header = dumpproc_writeTarHeader(name, size, time, "");
    if (writer.write(header.data(), header.size()) != static_cast<int64_t>(header.size())) return false;
    char buffer[COPY_CHUNK];
    uint64_t copied = 0;
    while (copied < size) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            dumpproc_logBoth(LOG_INFO, "File '%s' could not be stored fully, padding", name.c_str());
            break;
        }
        uint64_t take = static_cast<uint64_t>(count);
        // The file may have grown since its size was taken. With 5000 stated and 4096 copied, a
        // second full read of 4096 is cut to 904.
        if (take > size - copied) {
            dumpproc_logBoth(LOG_WARNING, "File '%s' larger than stat result, truncating", name.c_str());
            take = size - copied;
        }
        int64_t written = writer.write(buffer, take);
        if (written < 0) return false;
        copied += static_cast<uint64_t>(written);
        // A short write is made up by the filling below; only a negative result makes the whole
        // archive fail.
        if (static_cast<uint64_t>(written) != take) {
            dumpproc_logBoth(LOG_WARNING, "Failed writing file '%s', short write", name.c_str());
            break;
        }
    }
    if (copied < size && writer.skip(size - copied) < 0) return false;
    uint64_t tail = size % TAR_BLOCK;
    return tail == 0 || writer.skip(TAR_BLOCK - tail) >= 0;
}

// Works in three passes: choose the directories to scan, resolve the archived paths, then test
// each link in those directories against them. Paths in the result carry no sysroot prefix; it is
// added only where the file system is touched.
std::vector<std::string> dumpproc_collectLibrarySymlinks(const std::vector<std::string>& archivedPaths,
                                                         const std::string& sysroot) {
    std::set<std::string> result;
    std::vector<std::string> scan;
    std::set<std::string> seen;
    for (const std::string& path : archivedPaths) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash >= PGIUTIL_PATH_SIZE) continue;
        std::string directory = path.substr(0, slash);
        // A file directly in "/" leaves an empty directory and is not scanned for; a directory
        // shared by many libraries is handled once.
        if (directory.empty() || !seen.insert(directory).second) continue;
        std::string joined = dumpproc_prefixPath(sysroot, directory);
        if (isLink(joined)) {
            // A linked directory ("/lib" -> "usr/lib") is archived as a link
            // and scanned at its target.
            result.insert(directory);
            scan.push_back(
                dumpproc_joinPath(dumpproc_readLink(joined, PGIUTIL_PATH_SIZE - 1), dumpproc_directoryOf(directory)));
        } else {
            scan.push_back(directory);
        }
    }
    // Compared in resolved form, since a library mapped as "/lib/libz.so.1" and a link leading to
    // "/usr/lib/libz.so.1" may mean the same file.
    std::set<std::string> archivedResolved;
    for (const std::string& path : archivedPaths) {
        std::string resolved = resolveUnderRoot(sysroot, path);
        if (!resolved.empty()) archivedResolved.insert(resolved);
    }
    for (const std::string& directory : scan) {
        DIR* stream = ::opendir(dumpproc_prefixPath(sysroot, directory).c_str());
        if (stream == nullptr) continue;
        while (struct dirent* entry = ::readdir(stream)) {
            std::string link = directory + "/" + entry->d_name;
            // An entry that is no link leaves this loop at once. For "libz.so" -> "libz.so.1" ->
            // "libz.so.1.2", resolving the first target already reaches the archived file, so
            // "libz.so" is taken at the first hop; "libz.so.1" is found through its own directory
            // entry.
            for (int hop = 0; hop < LINK_HOPS && isLink(dumpproc_prefixPath(sysroot, link)); ++hop) {
                std::string target = dumpproc_readLink(dumpproc_prefixPath(sysroot, link), PGIUTIL_PATH_SIZE - 1);
                if (target.empty()) break;
                // A relative target counts from the directory of the link itself, which can change
                // from hop to hop.
                std::string next = dumpproc_joinPath(target, dumpproc_directoryOf(link));
                std::string resolved = resolveUnderRoot(sysroot, next);
                if (!resolved.empty() && archivedResolved.count(resolved) != 0) {
                    result.insert(link);
                    break;
                }
                link = next;
            }
        }
        ::closedir(stream);
    }
    return std::vector<std::string>(result.begin(), result.end());
}

void dumpproc_writeLibsArchive(const CoreHandle* handle, const std::vector<MappedModule>& list,
                               const std::string& dumpDirectory, const std::string& sysroot, bool extract, int pid) {
    if (dumpDirectory.empty()) return;
    const util::FileDescriptor dumpFd(::open(dumpDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat existing;
    // AT_SYMLINK_NOFOLLOW makes even a dangling link of that name count as existing, so nothing is
    // written through it.
    if (dumpFd.get() >= 0 && ::fstatat(dumpFd.get(), LIBS_ARCHIVE_NAME, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(existing.st_mode)) {
        return;
    }
    // Stays -1 when no extraction is wanted or the directory cannot be made; the archive is then
    // written without the copies.
    const util::FileDescriptor libsTree(
        extract && dumpFd.get() >= 0 ? dumpproc_makeDirectoryBeneath(dumpFd.get(), LIBS_TREE_NAME, 0775) : -1);
    RunFile archive(dumpFd.get(), LIBS_ARCHIVE_NAME);
    // A dump directory that could not be opened passes the existence check above and ends here in
    // the exception.
    if (dumpFd.get() < 0 || !archive.open(RunFile::Creation::NEW))
        throw std::runtime_error("GZFileWriter: opening file failed");
    archive.keep();
    dumpproc_writeLibsArchiveTo(handle, list, archive, libsTree.get(), sysroot, pid);
}

void dumpproc_writeLibsArchiveTo(const CoreHandle* handle, const std::vector<MappedModule>& list, FileWriter& archive,
                                 int libsFd, const std::string& sysroot, int pid) {
    // Level 1 in zlib's mode notation: speed is preferred to size.
    GZFileWriter writer(archive, "wb1");
    std::vector<std::string> archived;
    // The copies go below "libs" through descriptors only: a link stored there
    // is never followed by a later entry.
    bool healthy = true;
    for (const MappedModule& module : dumpproc_moduleList(handle, list)) {
        if (!healthy) break;
        // A library is usually mapped in several pieces; the one at file offset 0 stands for the
        // file, and a path already stored is not stored twice.
        if (module.pageOffset != 0 || std::find(archived.begin(), archived.end(), module.path) != archived.end()) {
            continue;
        }
        // A file whose image the run holds is archived as far as the estimate
        // saw it, and only when the estimate counted it.
        uint64_t limit = UINT64_MAX;
        if (dumpproc_holdsImage(module)) {
            const ImageFacts facts = dumpproc_heldImageFacts(module);
            if (facts.elfClass == 0) continue;
            limit = facts.size;
        }
        struct stat status;
        int fd = dumpproc_openMappedFile(pid, module, sysroot, &status);
        if (fd < 0) continue;
        if (!isElf(fd)) {
            ::close(fd);
            continue;
        }
        if (libsFd >= 0 && isCanonical(module.path)) copyBeneath(libsFd, module.path, fd);
        // The smaller size wins: a file of 9000 bytes with an estimate of 8192 gets an entry of
        // 8192.
        healthy = dumpproc_appendTarFile(writer, module.path, fd,
                                         std::min(static_cast<uint64_t>(status.st_size), limit), entryTime(status));
        ::close(fd);
        archived.push_back(module.path);
    }
    // These are directories, not stored files. The trailing slash makes the collector cut them to
    // "/lib" and "/lib64", so both are examined, and archived as links where they are links, even
    // if no module was mapped from them.
    archived.push_back("/lib/");
    archived.push_back("/lib64/");
    for (const std::string& link : dumpproc_collectLibrarySymlinks(archived, sysroot)) {
        if (!healthy) break;
        std::string joined = dumpproc_prefixPath(sysroot, link);
        std::string target = dumpproc_readLink(joined, LINK_TARGET_LIMIT);
        if (target.empty()) continue;
        struct stat status = {};
        // Stays 0 when the link cannot be opened; its entry is written all the same.
        uint64_t time = 0;
        int fd = dumpproc_openInRoot(sysroot, link, O_PATH);
        if (fd >= 0) {
            if (::fstat(fd, &status) == 0) time = entryTime(status);
            ::close(fd);
        }
        if (libsFd >= 0 && isCanonical(link)) {
            const util::FileDescriptor directory(
                dumpproc_makeDirectoryBeneath(libsFd, relativeDirectoryOf(link), 0775));
            const std::string name = processgroupid::pgiutil_baseName(link.c_str());
            if (directory.get() >= 0) (void)dumpproc_makeLinkBelow(directory.get(), name, target);
        }
        // A link entry has size 0, so the header alone completes it and no padding follows.
        TarHeader header = dumpproc_writeTarHeader(link, 0, time, target);
        healthy = writer.write(header.data(), header.size()) == static_cast<int64_t>(header.size());
    }
    // Two zero blocks, 1024 bytes, mark the end of a tar.
    if (healthy) (void)writer.skip(2 * TAR_BLOCK);
    (void)writer.close();
}

namespace {

// A NUL-ended field of a tar header.
std::string headerText(const unsigned char* header, size_t at, size_t length) {
    // A field filled to its last byte has no NUL, so the length has to bound the search.
    const char* text = reinterpret_cast<const char*>(header + at);
    size_t end = 0;
    while (end < length && text[end] != '\0') ++end;
    return std::string(text, end);
}

// Reads exactly length bytes; false at the end of the archive or on an error.
bool readExactly(gzFile in, void* data, size_t length) {
    return length == 0 || ::gzread(in, data, static_cast<unsigned>(length)) == static_cast<int>(length);
}

}  // namespace

void dumpproc_extractLibsArchive(int archiveFd, int libsFd, uint64_t byteLimit) {
    // gzclose closes the descriptor it was given, so it gets a duplicate and the caller keeps
    // archiveFd. Both share one file offset, which is why the rewind below also moves the
    // caller's.
    const int reading = archiveFd >= 0 ? ::fcntl(archiveFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (reading < 0 || libsFd < 0) {
        if (reading >= 0) ::close(reading);
        return;
    }
    (void)::lseek(reading, 0, SEEK_SET);
    gzFile in = ::gzdopen(reading, "rb");
    if (in == nullptr) {
        ::close(reading);
        return;
    }
    uint64_t written = 0;
    unsigned char header[TAR_BLOCK];
    // The whole name or link target of the next entry, from the GNU long-name
    // entry before it (its own header holds them cut).
    std::string longName;
    std::string longTarget;
    while (readExactly(in, header, sizeof header)) {
        if (std::all_of(header, header + sizeof header, [](unsigned char byte) { return byte == 0; })) break;
        // Sizes are octal text: "00000002424" is 1300, which padded to whole blocks is 1536.
        const uint64_t size = std::strtoull(headerText(header, 124, 12).c_str(), nullptr, 8);
        const char type = static_cast<char>(header[156]);
        const uint64_t padded = (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
        // One byte more than the longest target leaves room for the final NUL. A larger long-name
        // entry falls through and is passed over like any entry of an unhandled type.
        if ((type == 'L' || type == 'K') && size <= LINK_TARGET_LIMIT + 1) {
            std::string text(static_cast<size_t>(padded), '\0');
            if (!readExactly(in, &text[0], text.size())) break;
            text.resize(::strnlen(text.data(), static_cast<size_t>(size)));
            (type == 'L' ? longName : longTarget) = std::move(text);
            continue;
        }
        const std::string prefix = headerText(header, 345, 155);
        const std::string name = headerText(header, 0, 100);
        // Names are taken as stored without their leading slash, which is put back here. A long
        // name replaces both header fields; otherwise the prefix field, when filled, goes in
        // front.
        const std::string path =
            !longName.empty() ? "/" + longName : "/" + (prefix.empty() ? name : prefix + "/" + name);
        const std::string target = !longTarget.empty() ? longTarget : headerText(header, 157, 100);
        // A long name or target holds for one entry only; left in place, it would rename the ones
        // after it.
        longName.clear();
        longTarget.clear();
        uint64_t left = padded;
        // The subtraction cannot wrap, since written grows only by sizes that passed this test.
        // With a limit of 10000 and 7000 used, a file of 3001 bytes is passed over, while a later
        // one of 3000 still fits.
        const bool file = type == '0' && isCanonical(path) && size <= byteLimit - written;
        util::FileDescriptor fileDirectory(-1);
        std::unique_ptr<RunFile> out;
        if (file) {
            fileDirectory =
                util::FileDescriptor(dumpproc_makeDirectoryBeneath(libsFd, relativeDirectoryOf(path), 0755));
            if (fileDirectory.get() >= 0) {
                out = std::make_unique<RunFile>(fileDirectory.get(), processgroupid::pgiutil_baseName(path.c_str()));
                if (out->open(RunFile::Creation::NEW, 0644)) {
                    out->keep();
                } else {
                    out.reset();
                }
            }
            // Counted even if the file could not be created, so the limit covers what was
            // attempted.
            written += size;
        } else if (type == '2' && isCanonical(path)) {
            const util::FileDescriptor directory(
                dumpproc_makeDirectoryBeneath(libsFd, relativeDirectoryOf(path), 0755));
            const std::string base = processgroupid::pgiutil_baseName(path.c_str());
            if (directory.get() >= 0 && !target.empty()) (void)dumpproc_makeLinkBelow(directory.get(), base, target);
        }
        char buffer[COPY_CHUNK];
        uint64_t content = size;
        // The content is read for every entry, extracted or not, because the next header starts
        // only after its padding. For 1300 bytes one chunk of 1536 is read, of which 1300 are
        // useful and 236 dropped.
        while (left > 0) {
            const size_t chunk = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
            if (!readExactly(in, buffer, chunk)) {
                left = 0;
                break;
            }
            const size_t useful = content < chunk ? static_cast<size_t>(content) : chunk;
            // A failed write gives up this file only; reading goes on to stay aligned with the
            // blocks.
            if (out && useful > 0 && out->write(buffer, useful) != static_cast<int64_t>(useful)) out.reset();
            content -= useful;
            left -= chunk;
        }
    }
    ::gzclose(in);
}

void dumpproc_listMappedFiles(const CoreHandle* handle, const std::vector<MappedModule>& list,
                              const std::string& sysroot) {
    dumpproc_dumpLogLine("\nmapped files:");
    // Unlike the archive, this lists each mapping, so a library mapped in several pieces appears
    // once for each of them.
    for (const MappedModule& module : dumpproc_moduleList(handle, list)) {
        std::string text = dumpproc_moduleVersionText(module.path, sysroot);
        if (text.empty()) text = "n/a";
        dumpproc_dumpLogLine("  %016lx-%016lx %4lx %s (%s)", static_cast<unsigned long>(module.start),
                             static_cast<unsigned long>(module.end), static_cast<unsigned long>(module.pageOffset),
                             module.path.c_str(), text.c_str());
    }
}

}  // namespace dumpproc
