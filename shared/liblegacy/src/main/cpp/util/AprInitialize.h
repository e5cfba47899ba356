// APR's process-wide start-up and shut-down, called by the agent object first
// in its construction and last in its destruction.
#pragma once

#include <apr_errno.h>

namespace util {

// 0, or apr_initialize's failing status after reporting it on standard error.
apr_status_t aprInitialize();
void aprTerminate();

}  // namespace util
