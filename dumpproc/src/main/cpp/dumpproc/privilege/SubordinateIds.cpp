#include "dumpproc/privilege/SubordinateIds.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

// A list of ranges is small: a file far larger is not read (and may hold any id).
const off_t SUBORDINATE_FILE_LIMIT = 64 << 20;

std::string& subordinateUidsPath() {
    static std::string path = SUBORDINATE_UIDS_PATH;
    return path;
}

std::string& subordinateGidsPath() {
    static std::string path = SUBORDINATE_GIDS_PATH;
    return path;
}

std::string& nameServicesPath() {
    static std::string path = "/etc/nsswitch.conf";
    return path;
}

bool isBlank(char character) { return character == ' ' || character == '\t' || character == '\r'; }

// A decimal number with blanks around it, below 2^63; false for anything else.
bool parseNumber(const std::string& text, size_t begin, size_t end, uint64_t& value) {
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin == end || end - begin > 18) return false;
    value = 0;
    for (size_t at = begin; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    return true;
}

// Whether the line [begin, end) is a range that holds id; its owner field's
// place and its first id then.
bool lineHolds(const std::string& text, size_t begin, size_t end, uint64_t id, size_t& ownerEnd, uint64_t& start) {
    const size_t first = text.find(':', begin);
    if (first == std::string::npos || first >= end) return false;
    const size_t second = text.find(':', first + 1);
    if (second == std::string::npos || second >= end || text.find(':', second + 1) < end) return false;
    uint64_t count = 0;
    if (!parseNumber(text, first + 1, second, start) || !parseNumber(text, second + 1, end, count)) return false;
    ownerEnd = first;
    return id >= start && id - start < count;
}

// A whole small regular file; false when there is none (missing set, when
// given), it cannot be read or is past the limit.
bool readSmallFile(const std::string& path, std::string& text, bool* missing = nullptr) {
    text.clear();
    const util::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (missing != nullptr) *missing = file.get() < 0 && (errno == ENOENT || errno == ENOTDIR);
    struct stat status;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > SUBORDINATE_FILE_LIMIT) {
        return false;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) return true;
        text.append(buffer, static_cast<size_t>(count));
        if (text.size() > static_cast<size_t>(SUBORDINATE_FILE_LIMIT)) return false;
    }
}

// The uid of an owner as a range line gives it: a number as it stands, a
// name as the user database has it; false for a name without an account.
bool ownerUid(const std::string& owner, uid_t& uid) {
    uint64_t number = 0;
    if (parseNumber(owner, 0, owner.size(), number)) {
        if (number >= static_cast<uid_t>(-1)) return false;
        uid = static_cast<uid_t>(number);
        return true;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error;
    while ((error = ::getpwnam_r(owner.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) return false;
    uid = entry.pw_uid;
    return true;
}

// The subid service's calls, as newuidmap's library finds them in its module.
enum SubidType { SUBID_UID = 1, SUBID_GID = 2 };
enum SubidStatus { SUBID_SUCCESS = 0 };
struct SubidRange {
    unsigned long start;
    unsigned long count;
};
using FindOwners = int (*)(unsigned long id, int type, uid_t** uids, int* count);
using ListRanges = int (*)(const char* owner, int type, SubidRange** ranges, int* count);
using FreeResult = void (*)(void* pointer);

struct SubidService {
    bool named = false;
    FindOwners findOwners = nullptr;
    ListRanges listRanges = nullptr;
    FreeResult freeResult = nullptr;
};

// The services "subid:" names in the file, in order; none without the line.
std::vector<std::string> namedSubidServices(const std::string& text) {
    std::vector<std::string> services;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (end - begin >= 6 && strncasecmp(text.c_str() + begin, "subid:", 6) == 0) {
            for (size_t at = begin + 6; at < end;) {
                while (at < end && (isBlank(text[at]) || text[at] == '\t')) ++at;
                size_t word = at;
                while (word < end && !isBlank(text[word])) ++word;
                if (word > at) services.push_back(text.substr(at, word - at));
                at = word;
            }
            return services;
        }
        begin = end + 1;
    }
    return services;
}

// The module of a service, loaded only from the system's library folders and
// only when root owns it and nobody else may write it; null otherwise.
void* loadSubidModule(const std::string& service) {
    for (const char c : service) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return nullptr;
    }
    static const char* const FOLDERS[] = {
        "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"};
    for (const char* folder : FOLDERS) {
        const std::string path = std::string(folder) + "/libsubid_" + service + ".so";
        const util::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat status;
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return nullptr;
        }
        // The very file examined, whatever its path names meanwhile.
        const std::string opened = "/proc/self/fd/" + std::to_string(file.get());
        return ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return nullptr;
}

struct UidRanges {
    bool read = false;
    std::string text;
    SubidService service;
};

UidRanges& uidRanges() {
    static UidRanges ranges;
    if (ranges.read) return ranges;
    ranges.read = true;
    // As newuidmap's library does: the first service that loads, "files"
    // (or none that loads) the files.
    std::string services;
    if (readSmallFile(nameServicesPath(), services)) {
        for (const std::string& named : namedSubidServices(services)) {
            if (named == "files") break;
            void* module = named.size() <= 50 ? loadSubidModule(named) : nullptr;
            if (module == nullptr) continue;
            ranges.service.named = true;
            ranges.service.findOwners = reinterpret_cast<FindOwners>(::dlsym(module, "shadow_subid_find_subid_owners"));
            ranges.service.listRanges = reinterpret_cast<ListRanges>(::dlsym(module, "shadow_subid_list_owner_ranges"));
            ranges.service.freeResult = reinterpret_cast<FreeResult>(::dlsym(module, "shadow_subid_free"));
            return ranges;
        }
    }
    (void)readSmallFile(subordinateUidsPath(), ranges.text);
    return ranges;
}

// Whether the service gives the id of the type to anyone; true as well when
// it cannot be asked (it may).
bool serviceHolds(const SubidService& service, uint64_t id, int type) {
    if (service.findOwners == nullptr || service.freeResult == nullptr) return true;
    uid_t* owners = nullptr;
    int count = 0;
    if (service.findOwners(static_cast<unsigned long>(id), type, &owners, &count) != SUBID_SUCCESS) return true;
    if (owners != nullptr) service.freeResult(owners);
    return count > 0;
}

// The owner the service gives uid; a range of root's is its first id.
bool serviceOwner(const SubidService& service, uid_t uid, uid_t& owner) {
    if (service.findOwners == nullptr || service.freeResult == nullptr) return false;
    uid_t* owners = nullptr;
    int count = 0;
    if (service.findOwners(uid, SUBID_UID, &owners, &count) != SUBID_SUCCESS || owners == nullptr) return false;
    const bool found = count > 0;
    uid_t first = found ? owners[0] : 0;
    service.freeResult(owners);
    if (!found) return false;
    if (first == 0 && service.listRanges != nullptr) {
        SubidRange* ranges = nullptr;
        int rangeCount = 0;
        first = uid;
        if (service.listRanges("root", SUBID_UID, &ranges, &rangeCount) == SUBID_SUCCESS && ranges != nullptr) {
            for (int index = 0; index < rangeCount; ++index) {
                if (uid >= ranges[index].start && uid - ranges[index].start < ranges[index].count) {
                    first = static_cast<uid_t>(ranges[index].start);
                    break;
                }
            }
            service.freeResult(ranges);
        }
    }
    owner = first;
    return true;
}

}  // namespace

bool dumpproc_findSubordinateRange(const std::string& text, uint64_t id, std::string& owner, uint64_t& first) {
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        size_t ownerEnd = 0;
        uint64_t start = 0;
        if (lineHolds(text, begin, end, id, ownerEnd, start)) {
            owner = text.substr(begin, ownerEnd - begin);
            while (!owner.empty() && isBlank(owner.back())) owner.pop_back();
            while (!owner.empty() && isBlank(owner.front())) owner.erase(0, 1);
            first = start;
            return true;
        }
        begin = end + 1;
    }
    return false;
}

bool dumpproc_subordinateRangeHolds(const std::string& text, uint64_t id) {
    std::string owner;
    uint64_t first = 0;
    return dumpproc_findSubordinateRange(text, id, owner, first);
}

bool dumpproc_subordinateUidOwner(uid_t uid, uid_t& owner) {
    const UidRanges& ranges = uidRanges();
    if (ranges.service.named) return serviceOwner(ranges.service, uid, owner);
    std::string name;
    uint64_t first = 0;
    if (!dumpproc_findSubordinateRange(ranges.text, uid, name, first)) return false;
    uid_t account = 0;
    // Root's ranges are the containers root made: each one a person apart
    // from root, as is a range whose owner has no account.
    owner = ownerUid(name, account) && account != 0 ? account : static_cast<uid_t>(first);
    return true;
}

bool dumpproc_subordinateFileHolds(const std::string& path, uint64_t id) {
    std::string text;
    bool missing = false;
    // Only a file that is not there holds nothing.
    if (!readSmallFile(path, text, &missing)) return !missing;
    return dumpproc_subordinateRangeHolds(text, id);
}

bool dumpproc_subordinateIdsHold(uint64_t id) {
    const UidRanges& ranges = uidRanges();
    if (ranges.service.named) {
        return serviceHolds(ranges.service, id, SUBID_UID) || serviceHolds(ranges.service, id, SUBID_GID);
    }
    return dumpproc_subordinateFileHolds(subordinateUidsPath(), id) ||
           dumpproc_subordinateFileHolds(subordinateGidsPath(), id);
}

void dumpproc_setSubordinateIdFilesForTest(const std::string& uids, const std::string& gids,
                                           const std::string& nameServices) {
    subordinateUidsPath() = uids;
    subordinateGidsPath() = gids;
    if (!nameServices.empty()) nameServicesPath() = nameServices;
    uidRanges() = UidRanges();
}

}  // namespace dumpproc
