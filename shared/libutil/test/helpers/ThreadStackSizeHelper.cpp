// Started under "ulimit -s 512": prints the process's default thread stack size
// and the stack size an agent thread (APR thread with ensured size) gets.
#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>
#include <pthread.h>

#include <cstdio>

#include "util/ThreadStackSize.h"

namespace {

void* APR_THREAD_FUNC reportStackSize(apr_thread_t* thread, void* result) {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    *static_cast<size_t*>(result) = size;
    apr_thread_exit(thread, APR_SUCCESS);
    return nullptr;
}

}  // namespace

int main() {
    apr_initialize();
    apr_pool_t* pool = nullptr;
    apr_threadattr_t* attributes = nullptr;
    apr_thread_t* thread = nullptr;
    size_t size = 0;
    if (apr_pool_create(&pool, nullptr) != APR_SUCCESS || apr_threadattr_create(&attributes, pool) != APR_SUCCESS ||
        util::ensureThreadStackSize(attributes) != APR_SUCCESS ||
        apr_thread_create(&thread, attributes, reportStackSize, &size, pool) != APR_SUCCESS) {
        return 1;
    }
    apr_status_t status = APR_SUCCESS;
    apr_thread_join(&status, thread);
    std::printf("default=%zu thread=%zu\n", util::getDefaultThreadStackSize(), size);
    apr_pool_destroy(pool);
    apr_terminate();
    return 0;
}
