#include "dumpproc/base/RunFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"

namespace dumpproc {

RunFile::RunFile(int directoryFd, std::string name, uint64_t limit)
    : directoryFd_(directoryFd), name_(std::move(name)), limit_(limit) {}

RunFile::~RunFile() {
    if (fd_.get() >= 0 && !kept_) discard();
}

bool RunFile::create() {
    fd_ = util::FileDescriptor(
        ::openat(directoryFd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    return fd_.get() >= 0;
}

bool RunFile::write(const char* data, size_t length) {
    if (fd_.get() < 0 || length > limit_ - written_ || !dumpproc_takeBudget(length)) return false;
    written_ += length;
    return dumpproc_writeAll(fd_.get(), data, length);
}

void RunFile::keep() { kept_ = true; }

void RunFile::discard() {
    if (fd_.get() < 0) return;
    fd_ = util::FileDescriptor(-1);
    (void)::unlinkat(directoryFd_, name_.c_str(), 0);
    dumpproc_returnBudget(written_);
    written_ = 0;
}

}  // namespace dumpproc
