#include "dumpproc/privilege/SubordinateIds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool lineHolds(const std::string& text, size_t begin, size_t end, uint64_t id) {
    const size_t first = text.find(':', begin);
    if (first == std::string::npos || first >= end) return false;
    const size_t second = text.find(':', first + 1);
    if (second == std::string::npos || second >= end || text.find(':', second + 1) < end) return false;
    uint64_t start = 0;
    uint64_t count = 0;
    if (!parseNumber(text, first + 1, second, start) || !parseNumber(text, second + 1, end, count)) return false;
    return id >= start && id - start < count;
}

}  // namespace

bool dumpproc_subordinateRangeHolds(const std::string& text, uint64_t id) {
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (lineHolds(text, begin, end, id)) return true;
        begin = end + 1;
    }
    return false;
}

bool dumpproc_subordinateFileHolds(const std::string& path, uint64_t id) {
    const util::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return errno != ENOENT && errno != ENOTDIR;
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > SUBORDINATE_FILE_LIMIT) {
        return true;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return true;
        if (count == 0) break;
        text.append(buffer, static_cast<size_t>(count));
        if (text.size() > static_cast<size_t>(SUBORDINATE_FILE_LIMIT)) return true;
    }
    return dumpproc_subordinateRangeHolds(text, id);
}

bool dumpproc_subordinateIdsHold(uint64_t id) {
    return dumpproc_subordinateFileHolds(subordinateUidsPath(), id) ||
           dumpproc_subordinateFileHolds(subordinateGidsPath(), id);
}

void dumpproc_setSubordinateIdFilesForTest(const std::string& uids, const std::string& gids) {
    subordinateUidsPath() = uids;
    subordinateGidsPath() = gids;
}

}  // namespace dumpproc
