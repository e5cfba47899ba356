#include "agent/ProcessCommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace agent {

namespace {

const size_t COMMAND_LINE_LIMIT = 4096;

// The raw bytes of /proc/self/cmdline, each argument followed by a zero byte,
// at most 4096 of them. Stands in for the process-group library's reader.
std::vector<char> readOwnCommandLineBytes() {
    std::vector<char> bytes(COMMAND_LINE_LIMIT);
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        filled += static_cast<size_t>(count);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

}  // namespace

apr_status_t readProcessCommandLine(apr_pool_t* /*pool*/, char** text, size_t* length, bool* truncated) {
    std::vector<char> bytes = readOwnCommandLineBytes();
    *truncated = bytes.size() == COMMAND_LINE_LIMIT;
    for (char& c : bytes) {
        if (c == ' ') {
            c = '_';
        } else if (c == '\0') {
            c = ' ';
        }
    }
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    *text = copy;
    *length = bytes.size();
    return 0;
}

}  // namespace agent
