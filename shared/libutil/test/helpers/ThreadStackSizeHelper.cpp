// Started under "ulimit -s 512": prints the process's default thread stack size
// and the stack size an agent thread (APR thread with ensured size) gets.
#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>
#include <pthread.h>

#include <cstdio>

#include "ThreadStackProbe.h"
#include "util/AprPool.h"
#include "util/ThreadStackSize.h"

int main() {
    util::AprPool pool;
    apr_threadattr_t* attributes = nullptr;
    apr_thread_t* thread = nullptr;
    size_t size = 0;
    if (apr_threadattr_create(&attributes, pool.get()) != APR_SUCCESS ||
        util::ensureThreadStackSize(attributes) != APR_SUCCESS ||
        apr_thread_create(&thread, attributes, reportThreadStackSize, &size, pool.get()) != APR_SUCCESS) {
        return 1;
    }
    apr_status_t status = APR_SUCCESS;
    apr_thread_join(&status, thread);
    std::printf("default=%zu thread=%zu\n", util::getDefaultThreadStackSize(), size);
    return 0;
}
