#include "processgroupid/RawSystemCalls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "processgroupid/PgiUtil.h"

namespace processgroupid {

namespace {

thread_local int lastError = 0;

long result(long value) {
    if (value == -1) {
        int error = errno;
        lastError = error;
        return -error;
    }
    return value;
}

}  // namespace

int pgiutil_getLastError() { return lastError; }

namespace raw {

// ThreadSanitizer follows descriptors only through the C library's calls: an
// open and close it does not see make another thread's later use of the same
// number look like a race. Its builds take those calls, with the same results.
#if defined(__SANITIZE_THREAD__)
#define KESTROVA_PGI_SYSCALL(name, ...) ::name(__VA_ARGS__)
#else
#define KESTROVA_PGI_SYSCALL(name, ...) ::syscall(SYS_##name, __VA_ARGS__)
#endif

void setLastError(int error) { lastError = error; }

int open(const char* path, int flags) {
    long fd;
    do {
        fd = KESTROVA_PGI_SYSCALL(openat, AT_FDCWD, path, flags | O_CLOEXEC, 0);
    } while (fd == -1 && errno == EINTR);
    return static_cast<int>(result(fd));
}

ssize_t read(int fd, void* buffer, size_t count) {
    long n;
    do {
        n = KESTROVA_PGI_SYSCALL(read, fd, buffer, count);
    } while (n == -1 && errno == EINTR);
    return static_cast<ssize_t>(result(n));
}

int close(int fd) { return static_cast<int>(result(KESTROVA_PGI_SYSCALL(close, fd))); }

pid_t getpid() { return static_cast<pid_t>(result(::syscall(SYS_getpid))); }

pid_t gettid() { return static_cast<pid_t>(result(::syscall(SYS_gettid))); }

}  // namespace raw
}  // namespace processgroupid
