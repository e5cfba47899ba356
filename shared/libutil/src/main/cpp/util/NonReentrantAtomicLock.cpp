/*
 * A lock that is one atomic flag, with an APR mutex and condition used only for waiting. lock()
 * spins briefly, then registers in waiters_ and sleeps; unlock() clears the flag and signals only
 * if somebody is registered. A holder that locks again waits for itself forever.
 */
#include "util/NonReentrantAtomicLock.h"

#include "util/AprException.h"

namespace util {

namespace {

bool tryTake(int32_t* flag) {
    int32_t expected = 0;
    return __atomic_compare_exchange_n(flag, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

}  // namespace

NonReentrantAtomicLock::NonReentrantAtomicLock(apr_pool_t* pool)
    : flag_(0), waiters_(0), condition_(nullptr), mutex_(nullptr) {
    apr_status_t status = apr_thread_mutex_create(&mutex_, APR_THREAD_MUTEX_DEFAULT, pool);
    if (status == APR_SUCCESS) status = apr_thread_cond_create(&condition_, pool);
    if (status != APR_SUCCESS) {
        // The destructor does not run when a constructor throws, so whatever was created is
        // released here; the handles start as null to show which.
        if (condition_ != nullptr) apr_thread_cond_destroy(condition_);
        if (mutex_ != nullptr) apr_thread_mutex_destroy(mutex_);
        throw AprException(status);
    }
}

NonReentrantAtomicLock::~NonReentrantAtomicLock() {
    if (mutex_ != nullptr) apr_thread_mutex_destroy(mutex_);
    if (condition_ != nullptr) apr_thread_cond_destroy(condition_);
}

void NonReentrantAtomicLock::lock() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (tryTake(&flag_)) return;
    }
    apr_thread_mutex_lock(mutex_);
    // Registered before the flag is tried again, while unlock() clears the flag before reading the
    // count. In this sequentially consistent order, either the waiter finds the flag free or
    // unlock() sees the waiter.
    __atomic_add_fetch(&waiters_, 1, __ATOMIC_SEQ_CST);
    while (!tryTake(&flag_)) {
        // bounded, because unlock signals without the mutex and may be missed
        apr_thread_cond_timedwait(condition_, mutex_, 1000);
    }
    __atomic_sub_fetch(&waiters_, 1, __ATOMIC_SEQ_CST);
    apr_thread_mutex_unlock(mutex_);
}

void NonReentrantAtomicLock::unlock() {
    __atomic_store_n(&flag_, 0, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&waiters_, __ATOMIC_SEQ_CST) != 0) apr_thread_cond_signal(condition_);
}

}  // namespace util
