// Raw system calls of the process-group library: the library keeps their error
// number in its own per-thread error variable instead of the C library's errno.
// Any thread may call them.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace processgroupid {
namespace raw {

// Each returns the call's result, or the negated error number (which it also
// records as the library's last error).
int open(const char* path, int flags);
ssize_t read(int fd, void* buffer, size_t count);
int close(int fd);
pid_t getpid();
pid_t gettid();
void setLastError(int error);

}  // namespace raw
}  // namespace processgroupid
