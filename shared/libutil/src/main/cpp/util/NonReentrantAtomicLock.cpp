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
    : flag(0), waiters(0), condition(nullptr), mutex(nullptr) {
    apr_status_t status = apr_thread_mutex_create(&mutex, APR_THREAD_MUTEX_DEFAULT, pool);
    if (status == APR_SUCCESS) status = apr_thread_cond_create(&condition, pool);
    if (status != APR_SUCCESS) {
        if (condition != nullptr) apr_thread_cond_destroy(condition);
        if (mutex != nullptr) apr_thread_mutex_destroy(mutex);
        throw AprException(status);
    }
}

NonReentrantAtomicLock::~NonReentrantAtomicLock() {
    if (mutex != nullptr) apr_thread_mutex_destroy(mutex);
    if (condition != nullptr) apr_thread_cond_destroy(condition);
}

void NonReentrantAtomicLock::lock() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (tryTake(&flag)) return;
    }
    apr_thread_mutex_lock(mutex);
    __atomic_add_fetch(&waiters, 1, __ATOMIC_SEQ_CST);
    while (!tryTake(&flag)) {
        // bounded, because unlock signals without the mutex and may be missed
        apr_thread_cond_timedwait(condition, mutex, 1000);
    }
    __atomic_sub_fetch(&waiters, 1, __ATOMIC_SEQ_CST);
    apr_thread_mutex_unlock(mutex);
}

void NonReentrantAtomicLock::unlock() {
    __atomic_store_n(&flag, 0, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&waiters, __ATOMIC_SEQ_CST) != 0) apr_thread_cond_signal(condition);
}

}  // namespace util
