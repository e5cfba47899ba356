// A thread over APR that runs one function object with one argument and hands
// its result, or the exception it threw, to whoever joins it. The creator owns
// the object and must not destroy it from the thread itself; only one thread
// joins. The destructor joins a running thread without limit.
#pragma once

#include <boost/exception_ptr.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "util/Preconditions.h"
#include "util/detail/AprThreadBase.h"

namespace util {

template <class A1, class R>
class AprThread : public detail::AprThreadBase {
public:
    typedef boost::function<R(A1)> Function;

    AprThread(const Function& function, A1 argument) : function_(function), argument_(argument) {}

    ~AprThread() override {
        if (hasThread()) {
            try {
                detail::AprThreadBase::join(-1);
            } catch (...) {
                // the owner is going away; nobody is left to hear of it
            }
        }
    }

    // Requires: not started yet. Throws the APR status when APR cannot create it.
    void start(size_t stackSize = 0) { detail::AprThreadBase::start(&AprThread::threadFunc, stackSize); }

    // Waits for the thread (a negative time-out: no limit) and returns its
    // result or rethrows its exception; a second join gives the same outcome.
    // A time-out throws status 110 and leaves the thread joinable.
    R join(int64_t timeoutMicros) {
        if (hasThread()) detail::AprThreadBase::join(timeoutMicros);
        KESTROVA_REQUIRE_STATE_TEXT(isDone(), "isDone()");
        if (error_) boost::rethrow_exception(error_);
        return *result_;
    }

private:
    static void* APR_THREAD_FUNC threadFunc(apr_thread_t* self, void* data) {
        AprThread* thread = static_cast<AprThread*>(data);
        try {
            thread->awaitStart(self);
            thread->result_ = thread->function_(thread->argument_);
        } catch (...) {
            thread->error_ = boost::current_exception();
        }
        thread->finish(self);
        return nullptr;
    }

    Function function_;
    A1 argument_;
    boost::exception_ptr error_;
    boost::optional<R> result_;
};

}  // namespace util
