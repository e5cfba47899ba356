/*
 * Forwards to APR's own counted start and end, adding only a line on stderr when the start fails.
 */
#include "util/AprLifecycle.h"

#include <apr_general.h>

#include <cstdio>

namespace util {

apr_status_t aprInitialize() {
    const apr_status_t status = apr_initialize();
    if (status != APR_SUCCESS) std::fprintf(stderr, "apr_initialize failed! (errorcode %d)\n", status);
    return status;
}

void aprTerminate() { apr_terminate(); }

}  // namespace util
