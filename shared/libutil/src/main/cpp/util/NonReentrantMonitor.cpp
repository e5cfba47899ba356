/*
 * Takes a mutex and a condition from the caller's pool and turns APR failures in construction,
 * locking and unlocking into exceptions; locked_ changes only while the mutex is held.
 */
#include "util/NonReentrantMonitor.h"

#include "util/AprException.h"

namespace util {

NonReentrantMonitor::NonReentrantMonitor(apr_pool_t* pool) : condition_(nullptr), mutex_(nullptr), locked_(false) {
    AprException::check(apr_thread_mutex_create(&mutex_, APR_THREAD_MUTEX_UNNESTED, pool));
    const apr_status_t status = apr_thread_cond_create(&condition_, pool);
    // No destructor runs for an object whose constructor throws, so the mutex made above must be
    // destroyed here first.
    if (status != APR_SUCCESS) {
        apr_thread_mutex_destroy(mutex_);
        mutex_ = nullptr;
        AprException::check(status);
    }
}

NonReentrantMonitor::~NonReentrantMonitor() {
    if (mutex_ != nullptr) apr_thread_mutex_destroy(mutex_);
    if (condition_ != nullptr) apr_thread_cond_destroy(condition_);
}

void NonReentrantMonitor::lock() {
    AprException::check(apr_thread_mutex_lock(mutex_));
    locked_ = true;
}

void NonReentrantMonitor::unlock() {
    // cleared while still held: after the unlock the flag belongs to the next holder
    locked_ = false;
    AprException::check(apr_thread_mutex_unlock(mutex_));
}

}  // namespace util
