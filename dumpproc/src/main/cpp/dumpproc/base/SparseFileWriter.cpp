#include "dumpproc/base/SparseFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace dumpproc {

bool dumpproc_isZeroBlock(const void* data, uint64_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t index = 0;
    for (; index + sizeof(uint64_t) <= length; index += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + index, sizeof word);
        if (word != 0) return false;
    }
    for (; index < length; ++index) {
        if (bytes[index] != 0) return false;
    }
    return true;
}

uint64_t dumpproc_nonZeroBytes(const void* data, uint64_t length, uint64_t granularity) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t kept = 0;
    for (uint64_t done = 0; done < length; done += granularity) {
        const uint64_t piece = std::min(granularity, length - done);
        if (!dumpproc_isZeroBlock(bytes + done, piece)) kept += piece;
    }
    return kept;
}

SparseFileWriter::SparseFileWriter(const std::string& path, bool exclusive)
    : descriptor_(::open(path.c_str(),
                         O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         0600)) {
    if (descriptor_.get() < 0) throw std::runtime_error("SparseFileWriter: opening file failed");
}

SparseFileWriter::SparseFileWriter(util::FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

SparseFileWriter::~SparseFileWriter() {
    if (hole_ && ::lseek(descriptor_.get(), -1, SEEK_CUR) >= 0) {
        const char zero = 0;
        while (::write(descriptor_.get(), &zero, 1) < 0 && errno == EINTR) {
        }
    }
}

int64_t SparseFileWriter::write(const void* data, uint64_t length) {
    if (length > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max())) return -1;
    if (dumpproc_isZeroBlock(data, length)) {
        hole_ = true;
        if (::lseek(descriptor_.get(), static_cast<off_t>(length), SEEK_CUR) < 0) return -1;
        return static_cast<int64_t>(length);
    }
    hole_ = false;
    ssize_t written;
    do {
        written = ::write(descriptor_.get(), data, length);
    } while (written < 0 && errno == EINTR);
    return written;
}

int64_t SparseFileWriter::writeSparse(const void* data, uint64_t length, uint64_t granularity) {
    const char* bytes = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < length) {
        uint64_t piece = std::min(granularity, length - done);
        const bool zero = dumpproc_isZeroBlock(bytes + done, piece);
        uint64_t run = piece;
        while (done + run < length) {
            uint64_t next = std::min(granularity, length - done - run);
            if (dumpproc_isZeroBlock(bytes + done + run, next) != zero) break;
            run += next;
        }
        int64_t result = write(bytes + done, run);
        if (result < 0) return result;
        done += static_cast<uint64_t>(result);
        if (static_cast<uint64_t>(result) < run) break;
    }
    return static_cast<int64_t>(done);
}

int64_t SparseFileWriter::skip(uint64_t length) {
    if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    // A skip at the end also leaves a hole the destructor must close.
    if (length > 0) hole_ = true;
    return ::lseek(descriptor_.get(), static_cast<off_t>(length), SEEK_CUR);
}

}  // namespace dumpproc
