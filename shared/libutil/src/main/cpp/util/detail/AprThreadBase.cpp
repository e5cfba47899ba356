#include "util/detail/AprThreadBase.h"

#include <algorithm>
#include <cerrno>

#include "util/AprException.h"
#include "util/IllegalStateException.h"
#include "util/LockGuard.h"
#include "util/Preconditions.h"
#include "util/Sleep.h"
#include "util/ThreadStackSize.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace detail {

AprThreadBase::AprThreadBase() : thread_(nullptr), done_(false) {}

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
    AprException::check(apr_threadattr_create(&attributes, pool_.get()));
    AprException::check(apr_threadattr_detach_set(attributes, 0));
    if (stackSize >= getMinimumThreadStackSize()) {
        AprException::check(apr_threadattr_stacksize_set(attributes, stackSize));
    } else {
        AprException::check(ensureThreadStackSize(attributes));
    }

    LockGuard guard(startLock_);
    if (thread_) KESTROVA_THROW(IllegalStateException, "!thread");
    apr_thread_t* created = nullptr;
    AprException::check(apr_thread_create(&created, attributes, entry, this, pool_.get()));
    thread_.store(created);
}

void AprThreadBase::join(int64_t timeoutMicros) {
    if (timeoutMicros >= 0) {
        int64_t left = timeoutMicros;
        while (left > 0 && !isDone()) {
            const int64_t slice = std::min<int64_t>(left, 100000);
            sleepMicroseconds(slice);
            left -= slice;
        }
        if (!isDone()) KESTROVA_THROW(AprException, ETIMEDOUT);
    }
    KESTROVA_REQUIRE_STATE_TEXT(hasThread(), "hasThread()");
    apr_thread_t* joined = thread_.exchange(nullptr);
    apr_status_t threadStatus = APR_SUCCESS;
    AprException::check(apr_thread_join(&threadStatus, joined));
}

void AprThreadBase::awaitStart(apr_thread_t* self) {
    apr_thread_t* published;
    {
        LockGuard guard(startLock_);
        published = thread_.load();
    }
    if (published != self && published != nullptr) {
        KESTROVA_THROW(IllegalStateException, "thread->isSame(t) || !thread->hasThread()");
    }
}

void AprThreadBase::finish(apr_thread_t* self) {
    done_.store(true);
    // What apr_thread_exit would do: the pool APR made for the thread ends
    // with it. It belongs to APR's thread, so no owner of ours holds it.
    apr_pool_destroy(apr_thread_pool_get(self));
}

}  // namespace detail
}  // namespace util
