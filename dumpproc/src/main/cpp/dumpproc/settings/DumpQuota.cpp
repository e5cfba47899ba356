/*
 * Decides whether a dump of a given size may still be written, by three limits: what all dumps
 * take, what one user's dumps take and how much of the file system stays free. The limits come
 * from the configuration or, where it gives no usable value, from the file system's size, while
 * the use is measured anew by walking the dump directories. Marking and measuring belong together:
 * a dump directory carries its user's id as its group, and the walk reads it back to fill that
 * user's share. Sums saturate instead of wrapping, so an overflow reads as too much, not as
 * little.
 */
#include "dumpproc/settings/DumpQuota.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/settings/DumpSettings.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const char QUOTA_SECTION[] = "[vemordumpproc]";
// 4 GiB. It bounds only the defaults taken from the file system's size; a configured value may be
// larger.
const uint64_t DEFAULT_LIMIT_CAP = 4ULL << 30;
// A dump directory holds a few files and, while it is unwound, the libraries'
// tree: deeper is no directory of ours.
const int WALK_DEPTH_LIMIT = 64;

uint64_t cappedDefault(uint64_t value) { return value < DEFAULT_LIMIT_CAP ? value : DEFAULT_LIMIT_CAP; }

// The comparison cannot overflow itself, as UINT64_MAX - left is never below 0. A wrapped sum
// would look small and pass a limit.
uint64_t saturatingAdd(uint64_t left, uint64_t right) { return right > UINT64_MAX - left ? UINT64_MAX : left + right; }

// st_blocks counts units of 512 bytes whatever the file system's block size, so a sparse core file
// counts with its allocated blocks and not with its length.
uint64_t diskUseOf(const struct stat& status) { return static_cast<uint64_t>(status.st_blocks) * 512; }

// What the entries below a directory take on disk, without following links.
uint64_t treeUse(int directory, int depth) {
    // Takes over the descriptor: after success closedir closes it, after failure it has to be
    // closed by hand. The caller must not close it in either case.
    DIR* stream = ::fdopendir(directory);
    if (stream == nullptr) {
        ::close(directory);
        return 0;
    }
    uint64_t total = 0;
    while (struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        if (::fstatat(::dirfd(stream), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        total = saturatingAdd(total, diskUseOf(status));
        // At the limit a directory still counts with its own blocks but is not entered. Each level
        // keeps its stream open during the recursion, so the limit also bounds the descriptors in
        // use.
        if (!S_ISDIR(status.st_mode) || depth >= WALK_DEPTH_LIMIT) continue;
        const int child = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) total = saturatingAdd(total, treeUse(child, depth + 1));
    }
    ::closedir(stream);
    return total;
}

// Adds to use instead of setting it, so that several bases can be summed. A base that cannot be
// opened adds nothing.
void measureBase(const std::string& base, uid_t user, DumpUse& use) {
    const int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    DIR* stream = ::fdopendir(directory);
    if (stream == nullptr) {
        ::close(directory);
        return;
    }
    const uid_t own = ::geteuid();
    while (struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        // Only a directory no one else could have made: a user's files in the
        // shared base count for no one.
        if (::fstatat(::dirfd(stream), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != own || (status.st_mode & 077) != 0) {
            continue;
        }
        // Should the name have become a link since the fstatat, O_NOFOLLOW makes the open fail and
        // the entry is left out.
        const int child = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        // treeUse counts only what lies below the directory, so the directory's own blocks are
        // added here.
        const uint64_t bytes = saturatingAdd(diskUseOf(status), treeUse(child, 1));
        use.total = saturatingAdd(use.total, bytes);
        // The group holds the user's id as dumpproc_tagDumpDirectory set it. A directory with
        // another group counts in the total only.
        if (status.st_gid == static_cast<gid_t>(user)) use.user = saturatingAdd(use.user, bytes);
    }
    ::closedir(stream);
}

}  // namespace

// Reads a decimal number with at most one suffix letter, in powers of 1024: "4G" gives 4 << 30 =
// 4294967296. Null, "1.5G", "10KB" and "4g" give the default, since anything but one known letter
// right after the digits is refused.
uint64_t dumpproc_parseSize(const char* text, uint64_t defaultValue) {
    if (text == nullptr) return defaultValue;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise turn a good value into the default.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || errno != 0 || text[0] == '-') return defaultValue;
    int shift = 0;
    switch (*end) {
        case '\0':
            break;
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        case 'T':
            shift = 40;
            break;
        default:
            return defaultValue;
    }
    if (*end != '\0' && end[1] != '\0') return defaultValue;
    // Compares before shifting, as the shift would drop the high bits: "17179869184G" is 2^34 <<
    // 30, one past the range, and gives UINT64_MAX.
    return value > (UINT64_MAX >> shift) ? UINT64_MAX : static_cast<uint64_t>(value) << shift;
}

// For a file system of 100 GiB without configured values, a tenth (10 GiB) and 15 percent (15 GiB)
// are both capped to 4 GiB, and the user's share is 1 GiB. For one of 20 GiB they are 2 GiB, about
// 3 GiB and 512 MiB.
DumpQuota dumpproc_readDumpQuota(uint64_t fileSystemSize) {
    DumpQuota quota;
    quota.maxUse = dumpproc_parseSize(dumpproc_readConfigString(QUOTA_SECTION, "maxUse").get(),
                                      cappedDefault(fileSystemSize / 10));
    // Divides before it multiplies, so that the product cannot overflow for a huge size.
    quota.keepFree = dumpproc_parseSize(dumpproc_readConfigString(QUOTA_SECTION, "keepFree").get(),
                                        cappedDefault(fileSystemSize / 100 * 15));
    // Needs maxUse to be final: the default share is a quarter of the value in force, configured
    // or not.
    quota.maxUsePerUser =
        dumpproc_parseSize(dumpproc_readConfigString(QUOTA_SECTION, "maxUsePerUser").get(), quota.maxUse / 4);
    return quota;
}

DumpUse dumpproc_measureDumpUse(const DumpOwner& owner) {
    DumpUse use;
    for (size_t index = 0; index < owner.bases.size(); ++index) {
        const std::string& base = owner.bases[index];
        bool seen = base.empty();
        // Skips a base that equals an earlier one, whose dumps would otherwise be counted twice.
        for (size_t earlier = 0; earlier < index && !seen; ++earlier) seen = owner.bases[earlier] == base;
        if (!seen) measureBase(base, owner.user, use);
    }
    return use;
}

// Gives the reason for the first limit passed, the user's share before the ceiling and the free
// space, or an empty string when the dump fits. Reaching a limit exactly is allowed.
std::string dumpproc_passedDumpLimit(const DumpQuota& quota, const DumpUse& use, uint64_t reservedTotal,
                                     uint64_t reservedUser, uint64_t freeSpace, uint64_t bytes) {
    auto text = [](uint64_t value) { return dumpproc_formatSize(static_cast<int64_t>(value)); };
    const uint64_t total = saturatingAdd(saturatingAdd(use.total, reservedTotal), bytes);
    const uint64_t user = saturatingAdd(saturatingAdd(use.user, reservedUser), bytes);
    const uint64_t taken = saturatingAdd(reservedTotal, bytes);
    if (user > quota.maxUsePerUser) {
        return "it would pass the user's share of the dump directories (in use: " + text(use.user) +
               ", in progress: " + text(reservedUser) + ", needed: " + text(bytes) +
               ", maxUsePerUser: " + text(quota.maxUsePerUser) + ")";
    }
    if (total > quota.maxUse) {
        return "it would pass the ceiling of the dump directories (in use: " + text(use.total) +
               ", in progress: " + text(reservedTotal) + ", needed: " + text(bytes) +
               ", maxUse: " + text(quota.maxUse) + ")";
    }
    // The first test keeps the unsigned subtraction from wrapping. With 10 free, 4 taken and 6 to
    // keep, 6 remain and the dump fits; with 5 taken it does not.
    if (taken > freeSpace || freeSpace - taken < quota.keepFree) {
        return "it would leave less than the free space kept (free: " + text(freeSpace) +
               ", in progress: " + text(reservedTotal) + ", needed: " + text(bytes) +
               ", keepFree: " + text(quota.keepFree) + ")";
    }
    return std::string();
}

bool dumpproc_fitsDumpQuota(const DumpOwner& owner, uint64_t bytes, const char* what, const std::string& base) {
    // The given base decides which file system is examined, else the first base of the owner that
    // is not empty. The use is still summed over all the owner's bases.
    const std::string* first = base.empty() ? nullptr : &base;
    for (const std::string& each : owner.bases) {
        if (first == nullptr && !each.empty()) first = &each;
    }
    struct statvfs fileSystem;
    // Without a base or its figures there is nothing to compare with, and the dump is let through.
    if (first == nullptr || ::statvfs(first->c_str(), &fileSystem) != 0) return true;
    const uint64_t size = static_cast<uint64_t>(fileSystem.f_blocks) * fileSystem.f_frsize;
    const uint64_t freeSpace = static_cast<uint64_t>(fileSystem.f_bavail) * fileSystem.f_bsize;
    const std::string reason =
        dumpproc_passedDumpLimit(dumpproc_readDumpQuota(size), dumpproc_measureDumpUse(owner), 0, 0, freeSpace, bytes);
    if (reason.empty()) return true;
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Will not %s, %s", what, reason.c_str());
    return false;
}

// Stores the user's id as the directory's group and leaves the owner as it is (-1), since
// measureBase counts only directories owned by the effective user. It also asks for a mode without
// group bits, so the group gives nobody access.
void dumpproc_tagDumpDirectory(const std::string& directory, uid_t user) {
    const util::FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A failure is only logged: the dump stays, but may then be missing from its user's share.
    if (fd.get() < 0 || ::fchown(fd.get(), static_cast<uid_t>(-1), static_cast<gid_t>(user)) != 0) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Cannot mark %s as a dump of user %u", directory.c_str(),
                     static_cast<unsigned>(user));
    }
}

}  // namespace dumpproc
