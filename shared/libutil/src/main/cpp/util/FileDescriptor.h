// Sole owner of one file descriptor (file or socket), closed with the object.
// Used by one thread at a time; not copyable.
#pragma once

#include <unistd.h>

namespace util {

class FileDescriptor {
public:
    // A negative descriptor owns nothing.
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace util
