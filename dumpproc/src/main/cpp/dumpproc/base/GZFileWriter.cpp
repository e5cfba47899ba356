#include "dumpproc/base/GZFileWriter.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <stdexcept>

namespace dumpproc {

namespace {

gzFile handle(void* file) { return static_cast<gzFile>(file); }

}  // namespace

namespace {

int createCompressedFile(const std::string& path, const char* mode) {
    // zlib's 'x': the file must be new.
    const int creation = std::strchr(mode, 'x') != nullptr ? O_EXCL : O_TRUNC;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | creation | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

}  // namespace

GZFileWriter::GZFileWriter(const std::string& path, const char* mode)
    : GZFileWriter(createCompressedFile(path, mode), mode) {}

GZFileWriter::GZFileWriter(int fd, const char* mode) : file_(nullptr) {
    if (fd >= 0) {
        file_ = ::gzdopen(fd, mode);
        if (file_ == nullptr) ::close(fd);
    }
    if (file_ == nullptr) throw std::runtime_error("GZFileWriter: opening file failed");
}

GZFileWriter::~GZFileWriter() { (void)close(); }

bool GZFileWriter::close() {
    if (file_ == nullptr) return false;
    int result = ::gzclose(handle(file_));
    file_ = nullptr;
    return result == Z_OK;
}

int64_t GZFileWriter::write(const void* data, uint64_t length) {
    if (file_ == nullptr) return -1;
    const char* bytes = static_cast<const char*>(data);
    uint64_t done = 0;
    // gzwrite takes an unsigned count and answers with an int.
    while (done < length) {
        uint64_t chunk = length - done;
        if (chunk > INT_MAX / 2) chunk = INT_MAX / 2;
        int written = ::gzwrite(handle(file_), bytes + done, static_cast<unsigned>(chunk));
        if (written <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        done += static_cast<uint64_t>(written);
    }
    return static_cast<int64_t>(done);
}

int64_t GZFileWriter::skip(uint64_t length) {
    if (file_ == nullptr) return -1;
    // In write mode zlib fills a forward seek with zeros.
    return ::gzseek(handle(file_), static_cast<z_off_t>(length), SEEK_CUR);
}

}  // namespace dumpproc
