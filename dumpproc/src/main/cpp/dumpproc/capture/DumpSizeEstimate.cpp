#include "dumpproc/capture/DumpSizeEstimate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/capture/DiskReservation.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "processgroupid/PgiUtil.h"
#include "util/ConfigDirectory.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const uint64_t LARGE_BLOCK = 0x800000;
const unsigned ELF_HEADER_ONLY = 16;
const uint64_t ELF_HEADER_PAGE = 4096;
const size_t MAPS_LINE_LIMIT = 8192;
const unsigned ANONYMOUS_PRIVATE = 1;
const unsigned FILE_PRIVATE = 20;
const unsigned HUGE_PRIVATE = 32;
const unsigned HUGE_SHARED = 64;
const char DELETED_SUFFIX[] = " (deleted)";
// A file's entry in the libraries archive beyond its bytes: its header, the
// padding of its last block and the entry of a link to it; and the archive's
// closing blocks.
const uint64_t ARCHIVE_ENTRY_OVERHEAD = 3 * 512;
const uint64_t ARCHIVE_END_SIZE = 2 * 512;
// Zeros per byte of their compressed form at least (gzip -1 makes about 230).
const uint64_t ZERO_COMPRESSION = 128;

uint64_t saturatedSum(std::initializer_list<uint64_t> parts) {
    uint64_t total = 0;
    for (const uint64_t part : parts) total = part > UINT64_MAX - total ? UINT64_MAX : total + part;
    return total;
}

// What gzip makes of bytes at most: deflate's bound for data that does not
// compress, and gzip's frame.
uint64_t gzipBound(uint64_t bytes) { return saturatedSum({bytes, bytes / 4096, bytes / 16384, 64}); }

bool endsWith(const char* text, const char* suffix) {
    const size_t length = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

std::string procPath(int pid, const std::string& /*sysroot*/, const char* name) {
    return dumpproc_hostProcPath(pid, name);
}

unsigned readCoredumpFilter(int pid, const std::string& sysroot) {
    const util::FileStream file = dumpproc_openRegularStream(procPath(pid, sysroot, "coredump_filter"));
    if (!file) return DEFAULT_COREDUMP_FILTER;
    unsigned filter = 0;
    bool read = std::fscanf(file.get(), "%x", &filter) == 1;
    return read ? filter : DEFAULT_COREDUMP_FILTER;
}

std::string number(uint64_t value) { return std::to_string(value); }

// This run's reservation, beside the storage file; held until the program ends.
DiskReservation& runReservation() {
    static DiskReservation reservation(util::getAgentConfigDirectory());
    return reservation;
}

}  // namespace

unsigned dumpproc_classifyMapping(char sharing, const char* path) {
    bool file = path != nullptr && path[0] == '/';
    if (sharing == 'p') return file ? 20 : 1;
    // The kernel dumps a shared mapping of a deleted file (shared memory,
    // memfd, /dev/zero) as anonymous shared memory.
    if (sharing == 's') return file && !endsWith(path, DELETED_SUFFIX) ? 8 : 2;
    return 0;
}

namespace {

// One mapping: its "maps" line and, from "smaps", the detail lines below it.
struct MappingEntry {
    bool valid = false;
    uint64_t size = 0;
    char permissions[4] = {};
    char path[MAPS_LINE_LIMIT] = "";
    // Pages of its own (written, copied from the file): the kernel then dumps
    // a private file mapping whole, not just its ELF header page.
    bool written = false;
    // VmFlags "dd" (never dumped) or "io".
    bool neverDumped = false;
    // VmFlags "ht": a huge-page mapping, under filter bits of its own.
    bool hugePages = false;
    // Its pages in memory and in swap: all an anonymous private mapping
    // holds besides zeros, which the core copy leaves as holes.
    // Without the "smaps" lines ("maps" text) nothing is known: all counts.
    bool measured = false;
    uint64_t residentBytes = 0;
    uint64_t swappedBytes = 0;
};

// The bytes the kernel writes for the mapping under the filter, as it decides
// per mapping; unreadable mappings become holes.
uint64_t dumpedSize(const MappingEntry& mapping, unsigned filter) {
    if (mapping.neverDumped || mapping.permissions[0] != 'r') return 0;
    const char sharing = mapping.permissions[3];
    if (mapping.hugePages) return (filter & (sharing == 's' ? HUGE_SHARED : HUGE_PRIVATE)) != 0 ? mapping.size : 0;
    const unsigned kind = dumpproc_classifyMapping(sharing, mapping.path);
    if (kind == FILE_PRIVATE && mapping.written && (filter & ANONYMOUS_PRIVATE) != 0) return mapping.size;
    const unsigned bits = kind & filter;
    if (bits == 0) return 0;
    return bits == ELF_HEADER_ONLY ? ELF_HEADER_PAGE : mapping.size;
}

// The bytes of the dumped ones the sparse core copy keeps: an anonymous
// private mapping's untouched pages reach the core as zeros, which become
// holes, so only its resident and swapped pages count; any other mapping
// (file pages, shared memory another process may have filled) counts whole.
uint64_t keptSize(const MappingEntry& mapping, uint64_t dumped) {
    const bool anonymousPrivate = !mapping.hugePages && mapping.permissions[3] == 'p' &&
                                  dumpproc_classifyMapping('p', mapping.path) == ANONYMOUS_PRIVATE;
    if (!anonymousPrivate || !mapping.measured || dumped != mapping.size) return dumped;
    const uint64_t held = mapping.residentBytes + mapping.swappedBytes;
    return held < dumped ? held : dumped;
}

// Reads the detail line of "smaps" into the mapping; false for any other line.
bool takeDetailLine(const char* line, MappingEntry& mapping) {
    if (line[0] < 'A' || line[0] > 'Z') return false;
    unsigned long kilobytes = 0;
    if (std::sscanf(line, "Rss: %lu", &kilobytes) == 1) {
        mapping.residentBytes = static_cast<uint64_t>(kilobytes) * 1024;
        mapping.measured = true;
    } else if (std::sscanf(line, "Anonymous: %lu", &kilobytes) == 1) {
        mapping.written = mapping.written || kilobytes != 0;
    } else if (std::sscanf(line, "Swap: %lu", &kilobytes) == 1) {
        mapping.written = mapping.written || kilobytes != 0;
        mapping.swappedBytes = static_cast<uint64_t>(kilobytes) * 1024;
    } else if (std::strncmp(line, "VmFlags:", 8) == 0) {
        // Two-letter words, each after a blank.
        auto hasFlag = [line](const char* flag) {
            const char word[] = {' ', flag[0], flag[1], '\0'};
            for (const char* found = std::strstr(line, word); found != nullptr; found = std::strstr(found + 1, word)) {
                if (found[3] == ' ' || found[3] == '\n' || found[3] == '\0') return true;
            }
            return false;
        };
        mapping.neverDumped = hasFlag("dd") || hasFlag("io");
        mapping.hugePages = hasFlag("ht");
    }
    return true;
}

}  // namespace

bool dumpproc_estimateFromMaps(DumpSizeEstimate& estimate, FILE* maps, unsigned filter, uint64_t threadCount) {
    // Per size of the large blocks: how many, and what of them is kept.
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> histogram;
    uint64_t defaultSizeBlocks = 0;
    uint64_t coreSize = 0;
    uint64_t keptCoreSize = 0;
    MappingEntry mapping;
    // A mapping counts once its detail lines are read: at the next mapping or the end.
    auto count = [&]() {
        if (!mapping.valid) return;
        mapping.valid = false;
        const uint64_t size = mapping.size;
        const uint64_t added = dumpedSize(mapping, filter);
        const uint64_t kept = keptSize(mapping, added);
        coreSize += added;
        keptCoreSize += kept;
        const char* permissions = mapping.permissions;
        // Only blocks dumped whole can be left out of the reduced core.
        if (size >= LARGE_BLOCK && added == size && permissions[1] == 'w' && permissions[2] != 'x' &&
            permissions[3] == 'p') {
            ++histogram[size].first;
            histogram[size].second += kept;
            if (size == LARGE_BLOCK) ++defaultSizeBlocks;
        }
    };
    char line[MAPS_LINE_LIMIT];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strchr(line, '\n') == nullptr) {
            // The rest of an overlong line (a long path) is not a line of its own.
            int c;
            while ((c = std::fgetc(maps)) != EOF && c != '\n') {
            }
        }
        if (takeDetailLine(line, mapping)) continue;
        count();
        unsigned long start = 0;
        unsigned long end = 0;
        MappingEntry next;
        int fields = std::sscanf(line, "%lx-%lx %c%c%c%c %*x %*s %*i %8191[^\n\r]", &start, &end, &next.permissions[0],
                                 &next.permissions[1], &next.permissions[2], &next.permissions[3], next.path);
        line[std::strcspn(line, "\n\r")] = '\0';
        if (fields < 6) {
            dumpproc_logBoth(LOG_SEVERE, "Failed parsing maps entry \"%s\"", line);
            continue;
        }
        if (end < start) {
            dumpproc_logBoth(LOG_SEVERE, "Failed parsing maps entry \"%s\"", line);
            estimate.coreSize = estimate.reducedCoreSize = estimate.estimatedStackSize = 0;
            estimate.keptCoreSize = estimate.keptReducedCoreSize = 0;
            return false;
        }
        mapping = next;
        mapping.valid = true;
        mapping.size = end - start;
    }
    count();
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Number of found threads: %s", number(threadCount).c_str());
    uint64_t stackSize = DEFAULT_STACK_SIZE;
    uint64_t reduced = coreSize;
    uint64_t keptReduced = keptCoreSize;
    uint64_t minimumCount = threadCount < 12 ? 5 : threadCount / 2;
    for (const auto& entry : histogram) {
        const uint64_t blocks = entry.second.first;
        if (blocks > minimumCount) {
            stackSize = entry.first;
            minimumCount = blocks;
            reduced = coreSize;
            keptReduced = keptCoreSize;
        } else if (entry.first > stackSize) {
            uint64_t dropped = entry.first * blocks;
            reduced = dropped < reduced ? reduced - dropped : 0;
            keptReduced = entry.second.second < keptReduced ? keptReduced - entry.second.second : 0;
        }
    }
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Number of found memory blocks with default stack size: %s",
                 number(defaultSizeBlocks).c_str());
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Estimated stack size: %s",
                 dumpproc_formatSize(static_cast<int64_t>(stackSize)).c_str());
    estimate.coreSize = coreSize;
    estimate.reducedCoreSize = reduced;
    estimate.keptCoreSize = keptCoreSize;
    estimate.keptReducedCoreSize = keptReduced;
    estimate.estimatedStackSize = stackSize;
    return true;
}

void dumpproc_estimateDumpSize(DumpSizeEstimate& estimate, int pid, const std::string& sysroot) {
    unsigned filter = readCoredumpFilter(pid, sysroot);
    // "smaps": the lines of "maps" with what the kernel's choice depends on.
    const util::FileStream maps = dumpproc_openRegularStream(procPath(pid, sysroot, "smaps"));
    if (!maps) return;
    uint64_t threads = dumpproc_countThreads(pid, sysroot);
    (void)dumpproc_estimateFromMaps(estimate, maps.get(), filter, threads);
}

void dumpproc_estimateLibrariesSize(DumpSizeEstimate& estimate, int pid, const std::string& /*sysroot*/) {
    uint64_t total = 0;
    const std::vector<MappedModule> list = dumpproc_listProcessModules(pid);
    if (dumpproc_heldProcess() != pid) dumpproc_holdMappedImages(pid, list);
    // The very file mapped, as the child that examined the held images found
    // it, never a path: a path below the process's root is the user's to
    // point anywhere. Each range of a file counts with the file's size.
    std::map<std::string, ImageFacts> files;
    for (const MappedModule& module : list) {
        if (module.pageOffset == 0 && dumpproc_holdsImage(module))
            files.emplace(module.path, dumpproc_heldImageFacts(module));
    }
    for (const MappedModule& module : list) {
        const auto found = files.find(module.path);
        if (found == files.end() || found->second.elfClass == 0) continue;
        total += found->second.size;
    }
    estimate.librariesSize = total;
    // The archive takes each file once, as the estimate saw it.
    uint64_t archived = ARCHIVE_END_SIZE;
    for (const auto& file : files) {
        if (file.second.elfClass != 0) archived = saturatedSum({archived, file.second.size, ARCHIVE_ENTRY_OVERHEAD});
    }
    estimate.archivedLibrariesSize = gzipBound(archived);
}

uint64_t dumpproc_countThreads(int pid, const std::string& sysroot) {
    DIR* directory = ::opendir(procPath(pid, sysroot, "task").c_str());
    if (directory == nullptr) return 0;
    uint64_t count = 0;
    while (struct dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    }
    ::closedir(directory);
    return count;
}

bool dumpproc_coreReductionOn(const DumpSizeEstimate& estimate) {
    return dumpproc_shouldReduceCoreFile(dumpproc_readLimits(), estimate.reducedCoreSize);
}

uint64_t dumpproc_writtenCoreSize(const DumpSizeEstimate& estimate) {
    return dumpproc_coreReductionOn(estimate) ? estimate.keptReducedCoreSize : estimate.keptCoreSize;
}

uint64_t dumpproc_peakBytes(const DumpSizeEstimate& estimate) {
    const uint64_t core = dumpproc_writtenCoreSize(estimate);
    const uint64_t compressed = gzipBound(core);
    const uint64_t tree = estimate.librariesExtracted ? estimate.archivedLibrariesSize : 0;
    const uint64_t beside = std::max({tree, compressed, estimate.crashFilesSize});
    return saturatedSum({estimate.textSize, estimate.archivedLibrariesSize, core, beside});
}

void dumpproc_lowerReservation(const DumpSizeEstimate& estimate, uint64_t coreAllocated, uint64_t coreApparent,
                               bool archiveWritten) {
    // gzip makes at least a byte of every 128 zeros of the core's holes.
    const uint64_t holes = coreApparent > coreAllocated ? coreApparent - coreAllocated : 0;
    const uint64_t compressed = saturatedSum({gzipBound(coreAllocated), holes / ZERO_COMPRESSION});
    const uint64_t total = dumpproc_lowerRunBudget(saturatedSum(
        {estimate.textSize, archiveWritten ? 0 : estimate.archivedLibrariesSize, compressed, estimate.crashFilesSize}));
    if (total != UINT64_MAX) runReservation().lower(total);
}

void dumpproc_checkDiskSpace(DumpSizeEstimate& estimate, int pid, const std::string& sysroot,
                             const std::string& inputCore, const std::string& dumpBase, bool& dumpAllowed,
                             const DumpOwner* owner) {
    if (!inputCore.empty()) {
        struct stat status;
        uint64_t size = ::stat(inputCore.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        estimate.coreSize = estimate.reducedCoreSize = size;
        estimate.keptCoreSize = estimate.keptReducedCoreSize = size;
        estimate.librariesSize = estimate.archivedLibrariesSize = 0;
    } else {
        dumpproc_estimateDumpSize(estimate, pid, sysroot);
        dumpproc_estimateLibrariesSize(estimate, pid, sysroot);
        estimate.textSize = TEXT_BASE_SIZE + TEXT_PER_MAPPING * dumpproc_listProcessModules(pid).size() +
                            TEXT_PER_THREAD * dumpproc_countThreads(pid, sysroot);
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Estimated core file size: %s",
                     dumpproc_formatSize(static_cast<int64_t>(estimate.coreSize)).c_str());
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Estimated libraries size: %s",
                     dumpproc_formatSize(static_cast<int64_t>(estimate.librariesSize)).c_str());
        if (estimate.coreSize == 0 || estimate.librariesSize == 0) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to estimate dump size, will not create dump");
            dumpproc_dumpLogLine("Failed to estimate dump size, will not create dump");
            dumpAllowed = false;
        }
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Reduced core file size: %s",
                     dumpproc_formatSize(static_cast<int64_t>(estimate.reducedCoreSize)).c_str());
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Core file size kept on disk: %s",
                     dumpproc_formatSize(static_cast<int64_t>(dumpproc_writtenCoreSize(estimate))).c_str());
    }
    struct statvfs fileSystem;
    if (::statvfs(dumpBase.c_str(), &fileSystem) != 0) {
        int error = errno;
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to determine available disk space: %i", error);
        dumpproc_dumpLogLine("Failed to determine available disk space: %i", error);
        return;
    }
    uint64_t freeSpace = static_cast<uint64_t>(fileSystem.f_bavail) * fileSystem.f_bsize;
    // Without the reduction the whole core is written, however small the
    // reduced estimate is. The libraries count once per mapped range here;
    // what the dump will hold (each file once) is its reservation and share.
    const uint64_t kept = saturatedSum(
        {dumpproc_writtenCoreSize(estimate), estimate.librariesSize, estimate.crashFilesSize, estimate.textSize});
    uint64_t threshold = 2 * (kept + DISK_SPACE_RESERVE);
    // What the run reserves is what it may have on disk at its fullest.
    const uint64_t needed = dumpproc_peakBytes(estimate);
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Free disk space:          %s",
                 dumpproc_formatSize(static_cast<int64_t>(freeSpace)).c_str());
    // Dumps in progress on the same disk will still take their share of it.
    uint64_t available = freeSpace;
    const bool allowedSoFar = dumpAllowed;
    std::string passed;
    auto fits = [&](uint64_t reserved, uint64_t reservedByUser) {
        available = reserved < freeSpace ? freeSpace - reserved : 0;
        if (!allowedSoFar || available < threshold) return false;
        if (owner == nullptr) return true;
        const uint64_t size = static_cast<uint64_t>(fileSystem.f_blocks) * fileSystem.f_frsize;
        passed = dumpproc_passedDumpLimit(dumpproc_readDumpQuota(size), dumpproc_measureDumpUse(*owner), reserved,
                                          reservedByUser, freeSpace, needed);
        return passed.empty();
    };
    struct stat base;
    uint64_t reserved = 0;
    const uid_t user = owner != nullptr ? owner->user : static_cast<uid_t>(-1);
    if (::stat(dumpBase.c_str(), &base) == 0 && runReservation().reserve(base.st_dev, user, needed, fits, reserved)) {
        if (reserved != 0) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Disk space reserved by dumps in progress: %s",
                         dumpproc_formatSize(static_cast<int64_t>(reserved)).c_str());
        }
    } else {
        (void)fits(0, 0);
    }
    if (available >= threshold && !passed.empty()) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Will not create dump, %s", passed.c_str());
        dumpAllowed = false;
    }
    if (available < threshold) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                     "Will not create core file due to low disk space (estimated size: %li bytes, available disk "
                     "space: %li bytes, threshold: %li bytes)",
                     static_cast<long>(kept), static_cast<long>(available), static_cast<long>(threshold));
        dumpAllowed = false;
    }
}

}  // namespace dumpproc
