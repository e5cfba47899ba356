#include "util/NonReentrantMonitor.h"

#include "util/AprException.h"

namespace util {

NonReentrantMonitor::NonReentrantMonitor(apr_pool_t* pool) : condition(nullptr), mutex(nullptr), locked(false) {
    AprException::check(apr_thread_mutex_create(&mutex, APR_THREAD_MUTEX_UNNESTED, pool));
    const apr_status_t status = apr_thread_cond_create(&condition, pool);
    if (status != APR_SUCCESS) {
        apr_thread_mutex_destroy(mutex);
        mutex = nullptr;
        AprException::check(status);
    }
}

NonReentrantMonitor::~NonReentrantMonitor() {
    if (mutex != nullptr) apr_thread_mutex_destroy(mutex);
    if (condition != nullptr) apr_thread_cond_destroy(condition);
}

void NonReentrantMonitor::lock() {
    AprException::check(apr_thread_mutex_lock(mutex));
    locked = true;
}

void NonReentrantMonitor::unlock() {
    // cleared while still held: after the unlock the flag belongs to the next holder
    locked = false;
    AprException::check(apr_thread_mutex_unlock(mutex));
}

}  // namespace util
