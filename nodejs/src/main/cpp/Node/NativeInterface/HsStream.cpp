/*
 * Writes one dump file and keeps its state in ok_, which a failed open, write or close turns off
 * for good.
 */
#include "Node/NativeInterface/HsStream.h"

#include <fcntl.h>
#include <unistd.h>

namespace Node {
namespace NativeInterface {

HsStream::HsStream(const char* path) : file_(nullptr), ok_(false) {
    // The snapshot holds the application's data; a link planted at the name is not followed.
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    file_ = ::fdopen(descriptor, "wb");
    if (file_ == nullptr) {
        ::close(descriptor);
        return;
    }
    ok_ = true;
}

HsStream::~HsStream() {
    if (file_ != nullptr) std::fclose(file_);
}

v8::OutputStream::WriteResult HsStream::WriteAsciiChunk(char* data, int size) {
    // The chunk is written as one item of size bytes, so a partial write counts as a failure; an
    // empty chunk writes nothing.
    if (ok_ && size > 0 && std::fwrite(data, static_cast<std::size_t>(size), 1, file_) != 1) ok_ = false;
    return ok_ ? kContinue : kAbort;
}

bool HsStream::close() {
    if (file_ == nullptr) return false;
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it fails; the null keeps the destructor from closing it
    // twice.
    file_ = nullptr;
    ok_ = ok_ && closed;
    return ok_;
}

}  // namespace NativeInterface
}  // namespace Node
