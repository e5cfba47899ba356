// Makes the agent's own threads get a usable stack whatever the process default
// (ulimit -s) is. Any thread; the default is computed once per process.
#pragma once

#include <cstddef>

#include <apr_errno.h>
#include <apr_thread_proc.h>

namespace util {

// 1 MiB: the least stack an agent thread is started with.
size_t getMinimumThreadStackSize();
// The process's default thread stack size, 0 when it cannot be read; cached.
size_t getDefaultThreadStackSize();
// Reads the default afresh and compares it with size.
bool isDefaultThreadStackSizeAtLeast(size_t size);
// Raises the attributes' stack size to the minimum when the default is known
// and not larger; returns APR's status (0 when nothing needed changing).
[[nodiscard]] apr_status_t ensureThreadStackSize(apr_threadattr_t* attributes);
// The same decision for a given default size (0: unknown).
[[nodiscard]] apr_status_t ensureThreadStackSize(apr_threadattr_t* attributes, size_t defaultSize);

}  // namespace util
