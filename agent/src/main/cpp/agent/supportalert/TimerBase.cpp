/*
 * Runs a derived class's task() on one APR thread, paced by a condition that is both the interval
 * clock and the stop signal. start() clears the stop flag, drains the condition and creates the
 * thread; the loop waits, runs the task, and leads to shutdown() once the stop is noticed. stop()
 * sets the flag, signals and joins, in that order. The flag lives in the owner, so a long task can
 * poll it.
 */
#include "agent/supportalert/TimerBase.h"

#include <cinttypes>
#include <exception>

#include "agent/Agent.h"
#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/Log.h"

namespace agent {
namespace supportalert {

class TimerBase::Impl {
public:
    Impl(TimerBase& owner, apr_pool_t* parentPool, std::int64_t intervalMicros)
        : owner_(owner), pool_(parentPool), wakeup_(pool_.get(), true), interval_(intervalMicros) {}

    void start() {
        // Reset before the thread exists: a loop entered with the flag still set by an earlier
        // stop() would end without running a task.
        owner_.stopRequested_.store(false);
        if (thread_) return;
        // A stop signalled while no thread waited must not run the first task at once.
        static_cast<void>(wakeup_.waitFor(0));
        thread_ = std::make_unique<util::AprThread<Impl*, int>>(&Impl::run, this);
        thread_->start();
        logLifecycle("started");
    }

    void stop() {
        // The flag goes first because the loop reads it right after waking; a signal without it
        // would be taken as a cue to run the task early.
        owner_.stopRequested_.store(true);
        wakeup_.signal();
        if (!thread_) return;
        // Moving the handle out empties thread_ before the join, so a further stop() returns early
        // and a later start() makes a new thread.
        std::unique_ptr<util::AprThread<Impl*, int>> thread = std::move(thread_);
        static_cast<void>(thread->join(-1));
        logLifecycle("stopped");
    }

    apr_pool_t* getPool() { return pool_.get(); }

private:
    static int run(Impl* self) {
        self->baseTask();
        self->baseShutdown();
        return 0;
    }

    void baseTask() {
        while (!owner_.stopRequested_.load()) {
            try {
                // The wait begins after the previous task has ended, so the task's own time adds
                // to the period: a 10 s interval and a 3 s task give starts 13 s apart.
                const bool signalled = wakeup_.waitFor(interval_);
                if (signalled && owner_.stopRequested_.load()) break;
                owner_.task();
            } catch (const std::exception& error) {
                KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Exception in baseTask %s thread: %s",
                              owner_.name_.c_str(), error.what());
            } catch (...) {
                KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Unexpected exception in baseTask %s thread",
                              owner_.name_.c_str());
            }
        }
    }

    // Exceptions end here, since nothing above this call in the thread's entry function would
    // catch them.
    void baseShutdown() {
        try {
            owner_.shutdown();
        } catch (const std::exception& error) {
            KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Exception in baseShutdown %s thread: %s",
                          owner_.name_.c_str(), error.what());
        } catch (...) {
            KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Unexpected exception in baseShutdown %s thread",
                          owner_.name_.c_str());
        }
    }

    // The address tells apart timers that share a name.
    void logLifecycle(const char* what) {
        if (!owner_.isDebug()) return;
        KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "%s %" PRIxPTR ": %s", owner_.name_.c_str(),
                      reinterpret_cast<std::uintptr_t>(this), what);
    }

    util::Log* log() { return owner_.agent_.getLog(); }

    TimerBase& owner_;
    // Declared before wakeup_, which is made from this pool and must be destroyed before it.
    util::AprSubPool pool_;
    util::Condition wakeup_;
    std::int64_t interval_;
    std::unique_ptr<util::AprThread<Impl*, int>> thread_;
};

// impl_ is the last member, so the flag, agent and name that it reaches through the owner are made
// before it and destroyed after it.
TimerBase::TimerBase(Agent& agent, apr_pool_t* parentPool, const std::string& debugFlagName,
                     communication::Dispatcher* dispatcher, std::int64_t intervalMicros, std::string name)
    : agent_(agent),
      debugFlag_(agent.getFlagRegistry().getBoolFlag(debugFlagName, false)),
      dispatcher_(dispatcher),
      name_(std::move(name)),
      impl_(std::make_unique<Impl>(*this, parentPool, intervalMicros)) {}

TimerBase::~TimerBase() {
    try {
        impl_->stop();
    } catch (...) {
        // the owner is going away; the thread's own failure has nobody left to hear it
    }
}

void TimerBase::start() { impl_->start(); }

void TimerBase::stop() { impl_->stop(); }

apr_pool_t* TimerBase::getPool() { return impl_->getPool(); }

}  // namespace supportalert
}  // namespace agent
