/*
 * Reads up to a given number of bytes from a regular file, and cuts that to the first line for
 * callers that want only one. The content is meaningful only after a true result without
 * notRegular.
 */
#include "virtualization/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/FileDescriptor.h"

namespace virtualization {

bool readRegularFile(const std::string& path, std::size_t limit, std::string& content, bool& notRegular) {
    notRegular = false;
    content.clear();
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; the type check then
    // works on the opened descriptor.
    util::FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return false;
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        notRegular = true;
        return true;
    }
    // Sized by limit, as files in /proc report size 0.
    content.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = read(fd.get(), &content[filled], limit - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return true;
}

bool readFirstLineOf(const std::string& path, std::size_t limit, std::string& line) {
    bool notRegular = false;
    if (!readRegularFile(path, limit, line, notRegular) || notRegular) return false;
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    return true;
}

}  // namespace virtualization
