/*
 * Starts and stops APR for the process, handing a failed start back to the caller as a status.
 */
#include "util/AprInitialize.h"

#include <cstdio>

#include <apr_general.h>

namespace util {

apr_status_t aprInitialize() {
    apr_status_t status = apr_initialize();
    if (status != APR_SUCCESS) std::fprintf(stderr, "apr_initialize failed! (errorcode %d)\n", status);
    return status;
}

void aprTerminate() { apr_terminate(); }

}  // namespace util
