#include "util/detail/AprThreadBase.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>

#include "util/Preconditions.h"
#include "util/Sleep.h"
#include "util/detail/AprStatusCheck.h"

namespace util {
namespace detail {

namespace {

const size_t minimumStackSize = 1048576;

class SpinGuard {
public:
    explicit SpinGuard(SpinWord* word) : word(word) { spinLockAcquire(word); }
    ~SpinGuard() { SpinLock::unlock(word); }

private:
    SpinWord* word;
};

size_t lookUpPlatformStackSize() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) != 0) size = 0;
    pthread_attr_destroy(&attributes);
    return size;
}

}  // namespace

size_t defaultThreadStackSize() {
    static const size_t platformSize = lookUpPlatformStackSize();
    return platformSize != 0 && platformSize <= minimumStackSize ? minimumStackSize : 0;
}

AprThreadBase::AprThreadBase() : startLock(0), thread(nullptr), done(false) {}

AprThreadBase::~AprThreadBase() {
    // Derived thread objects join in their own destructors, before their
    // function and result go; this only catches a thread left attached.
    if (hasThread()) {
        try {
            join(-1);
        } catch (...) {
        }
    }
}

void AprThreadBase::start(apr_thread_start_t entry, size_t stackSize) {
    apr_threadattr_t* attributes = nullptr;
    KESTROVA_APR_CHECK(apr_threadattr_create(&attributes, pool.get()));
    KESTROVA_APR_CHECK(apr_threadattr_detach_set(attributes, 0));
    const size_t size = stackSize >= minimumStackSize ? stackSize : defaultThreadStackSize();
    if (size != 0) KESTROVA_APR_CHECK(apr_threadattr_stacksize_set(attributes, size));

    SpinGuard guard(&startLock);
    KESTROVA_REQUIRE_STATE(!thread);
    apr_thread_t* created = nullptr;
    KESTROVA_APR_CHECK(apr_thread_create(&created, attributes, entry, this, pool.get()));
    thread.store(created);
}

void AprThreadBase::join(int64_t timeoutMicros) {
    if (timeoutMicros >= 0) {
        int64_t left = timeoutMicros;
        while (left > 0 && !isDone()) {
            const int64_t slice = std::min<int64_t>(left, 100000);
            sleepMicroseconds(slice);
            left -= slice;
        }
        if (!isDone()) throwAprStatus(ETIMEDOUT, __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    KESTROVA_REQUIRE_STATE(hasThread());
    apr_thread_t* joined = thread.exchange(nullptr);
    apr_status_t threadStatus = APR_SUCCESS;
    KESTROVA_APR_CHECK(apr_thread_join(&threadStatus, joined));
}

void AprThreadBase::awaitStart(apr_thread_t* self) {
    apr_thread_t* published;
    {
        SpinGuard guard(&startLock);
        published = thread.load();
    }
    if (published != self && published != nullptr) {
        KESTROVA_THROW(IllegalStateException, "thread->isSame(t) || !thread->hasThread()");
    }
}

void AprThreadBase::finish(apr_thread_t* self) {
    done.store(true);
    apr_pool_destroy(apr_thread_pool_get(self));
}

}  // namespace detail
}  // namespace util
