// Cost of one lock and unlock, uncontended and with 2 to 8 threads on one lock,
// against pthread_mutex and std::shared_mutex.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <shared_mutex>

#include "util/AprPool.h"
#include "util/AtomicReadWriteLock.h"
#include "util/Mutex.h"
#include "util/SpinLock.h"
#include "util/TypedReadWriteLock.h"

namespace {

// The guarded work: a counter in the lock's cache line neighbourhood.
int64_t counter = 0;

// Gives one lock per LockType, built on first use and shared by all threads and by all thread
// counts of that type. A wrapper such as ReadSide is a type of its own and so gets its own lock.
// LockType must be default constructible.
template <class LockType>
LockType& sharedLock() {
    static LockType lock;
    return lock;
}

// Adapts the C interface to the lock() and unlock() that the benchmark templates call. The null
// attributes select the default mutex type.
struct PthreadMutex {
    PthreadMutex() { pthread_mutex_init(&mutex, nullptr); }
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
    pthread_mutex_t mutex;
};

struct AprMutex {
    // The nested kind lets the owning thread lock again, so its cost includes tracking the owner.
    AprMutex() : mutex(pool.get(), APR_THREAD_MUTEX_NESTED) {}
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    // Must stay declared before the mutex: members are built in this order, and the mutex is
    // created from the pool. Destruction runs in reverse, so the mutex goes first.
    util::AprPool pool;
    util::Mutex mutex;
};

struct StdSharedMutexExclusive {
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    std::shared_mutex mutex;
};

// Has its own mutex, separate from the exclusive variant's, so these readers do not meet a writer.
struct StdSharedMutexShared {
    void lock() { mutex.lock_shared(); }
    void unlock() { mutex.unlock_shared(); }
    std::shared_mutex mutex;
};

// Read side of a util::Lock read-write lock.
template <class LockType>
struct ReadSide {
    void lock() { lock_.lockRead(); }
    void unlock() { lock_.unlockRead(); }
    LockType lock_;
};

template <class LockType>
void BM_LockUnlock(benchmark::State& state) {
    // Fetched once before the loop, so the check whether the static is already built is not timed.
    LockType& lock = sharedLock<LockType>();
    for (auto _ : state) {
        lock.lock();
        // A plain integer is enough, since all threads of a run hold the same lock here.
        benchmark::DoNotOptimize(++counter);
        lock.unlock();
    }
}

template <class LockType>
void BM_ReadLockUnlock(benchmark::State& state) {
    LockType& lock = sharedLock<LockType>();
    for (auto _ : state) {
        lock.lock();
        // Only a read: several threads may be here at once under a shared hold, so a write would
        // be a data race.
        benchmark::DoNotOptimize(counter);
        lock.unlock();
    }
}

// Wall time is used because a thread that sleeps while waiting for a lock uses no CPU time. A type
// with a comma outside parentheses would be split into extra macro arguments.
#define KESTROVA_LOCK_BENCHMARK(function, type) \
    BENCHMARK_TEMPLATE(function, type)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()

// exclusive holds
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, util::SpinLock);
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, AprMutex);
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, util::AtomicReadWriteLock);
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, util::TypedReadWriteLock<util::WRITER_PRIORITY>);
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, util::TypedReadWriteLock<util::READER_PRIORITY>);
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, PthreadMutex);
KESTROVA_LOCK_BENCHMARK(BM_LockUnlock, StdSharedMutexExclusive);

// shared holds
KESTROVA_LOCK_BENCHMARK(BM_ReadLockUnlock, ReadSide<util::AtomicReadWriteLock>);
KESTROVA_LOCK_BENCHMARK(BM_ReadLockUnlock, ReadSide<util::TypedReadWriteLock<util::WRITER_PRIORITY>>);
KESTROVA_LOCK_BENCHMARK(BM_ReadLockUnlock, ReadSide<util::TypedReadWriteLock<util::READER_PRIORITY>>);
KESTROVA_LOCK_BENCHMARK(BM_ReadLockUnlock, StdSharedMutexShared);

}  // namespace

BENCHMARK_MAIN();
