// One thread that runs named tasks every n periods and, once when the thread
// ends, a list of shutdown tasks. Owned by whoever created it (the periodic
// message center); schedule and addShutdownTask may be called from any thread,
// start/cancel/stop and the destructor from any thread but the timer's own.
// The destructor stops the thread before any member it uses goes; a subclass
// that overrides the thread hooks stops the timer in its own destructor.
#pragma once

#include <apr_thread_mutex.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/FlagRegistry.h"
#include "util/IClockProvider.h"
#include "util/IRuntime.h"
#include "util/ITimeProvider.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ScopedLock.h"
#include "util/ThreadName.h"
#include "util/consumption/ThreadScope.h"

namespace util {
namespace timer {

// RELATIVE: passes every period from the timer's start; ALIGNED: passes on
// whole multiples of the period of the clock's time base.
enum Strategy { RELATIVE = 0, ALIGNED = 1 };

template <Strategy S = RELATIVE, class C = util::Condition>
class Timer : private boost::noncopyable {
public:
    // Requires: runtime, clock and consumptionHandler not null, periodMicros > 0
    // (a smaller period is taken as 1 µs). name may be null.
    Timer(IRuntime* runtime, IClockProvider* clock, const boost::shared_ptr<consumption::Handler>& consumptionHandler,
          int64_t periodMicros, bool quiet, const char* name, apr_pool_t* parentPool)
        : runtime_(runtime),
          clock_(clock),
          pool_(parentPool),
          wake_(pool_.get(), true),
          period_(periodMicros > 0 ? periodMicros : 1),
          quiet_(quiet),
          mutex_(pool_.get(), APR_THREAD_MUTEX_NESTED),
          debugTimer_(runtime->getFlagRegistry().getBoolFlag("debugTimerNative", false)),
          consumptionHandler_(consumptionHandler) {
        if (!consumptionHandler_) {
            static const char text[] = "util::Timer::Timer(): consumptionHandler must not be NULL";
            KESTROVA_LOGF(runtime->getLog(), Log::LOG_SEVERE, "%s", text);
            throw std::runtime_error(text);
        }
        if (name != nullptr) {
            name_ = name;
        } else {
            char address[32];
            std::snprintf(address, sizeof address, "%lx", reinterpret_cast<unsigned long>(this));
            name_ = address;
        }
    }

    virtual ~Timer() {
        try {
            stop();
        } catch (...) {
            // a failing join or what ended the thread: the members go all the same
        }
    }

    void schedule(const boost::function<void()>& task, const std::string& name, uint16_t periods, bool first,
                  bool runImmediately) {
        debug("Timer %s: scheduling task %s", name_.c_str(), name.c_str());
        ScopedLock guard(mutex_);
        PendingTask pending;
        pending.task.function = task;
        pending.task.periods = periods > 0 ? periods : 1;
        pending.task.name = name;
        pending.task.runImmediately = runImmediately;
        pending.first = first;
        pendingTasks_.push_back(pending);
    }

    void addShutdownTask(const boost::function<void()>& task, const std::string& name) {
        debug("Timer %s: shutdown task %s", name_.c_str(), name.c_str());
        ScopedLock guard(mutex_);
        shutdownTasks_.push_back(ShutdownTask{task, name});
    }

    // Starts the thread; on a running timer only clears the stop request.
    void start() {
        stopRequested_.store(false, std::memory_order_seq_cst);
        if (!thread_) {
            thread_.reset(new AprThread<Timer*, int>([](Timer* self) { return self->run(); }, this));
            thread_->start();
            debug("Timer %s: started", name_.c_str());
        }
    }

    // Asks the thread to end after its current task; does not wait.
    void cancel() {
        requestStop();
        debug("Timer %s: canceled", name_.c_str());
    }

    // Ends and joins the thread; rethrows what ended it.
    void stop() {
        requestStop();
        if (thread_) {
            std::unique_ptr<AprThread<Timer*, int>> thread(std::move(thread_));
            thread->join(-1);
            debug("Timer %s: stopped", name_.c_str());
        }
    }

    bool isRunning() const { return thread_ != nullptr; }
    const std::string& getName() const { return name_; }
    int64_t getPeriod() const { return period_; }

    // The thread body; returns 0.
    int run() {
        try {
            static_cast<void>(setCurrentThreadName(name_));  // a refused name only changes what top -H shows
            ThreadScopeGuard scope(consumptionHandler_, name_);
            runPasses(scope.scope);
        } catch (const std::exception& error) {
            KESTROVA_LOGF(runtime_->getLog(), Log::LOG_WARNING, "Unexpected exception %s: %s", "in timer thread",
                          error.what());
        } catch (...) {
            KESTROVA_LOGF(runtime_->getLog(), Log::LOG_WARNING, "Unexpected non-standard exception %s",
                          "in timer thread");
        }
        return 0;
    }

protected:
    virtual void onThreadStart() {}
    virtual void onThreadStop() {}

private:
    struct Task {
        boost::function<void()> function;
        uint16_t periods = 1;
        std::string name;
        bool runImmediately = false;
        int64_t due = 0;
    };
    struct PendingTask {
        Task task;
        bool first = false;
    };
    struct ShutdownTask {
        boost::function<void()> function;
        std::string name;
    };
    struct ThreadScopeGuard {
        ThreadScopeGuard(const boost::shared_ptr<consumption::Handler>& handler, const std::string& label) {
            consumption::ThreadScope::create(scope, handler, label);
        }
        ~ThreadScopeGuard() { consumption::ThreadScope::finish(scope); }
        consumption::ThreadScope* scope = nullptr;
    };

    // A debug line, when the timer's debug flag is on.
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        Log* log = runtime_->getLog();
        if (!debugTimer_->get() || log == nullptr || !log->isEnabled(Log::LOG_DEBUG)) return;
        va_list arguments;
        va_start(arguments, format);
        log->vlog(Log::LOG_DEBUG, format, arguments);
        va_end(arguments);
    }

    void requestStop() {
        stopRequested_.store(true, std::memory_order_seq_cst);
        wake_.signal();
    }
    bool stopRequested() const { return stopRequested_.load(std::memory_order_seq_cst); }

    // The remainder with the sign of the dividend, as C++ gives it.
    static int64_t remainder(int64_t dividend, int64_t divisor) { return dividend % divisor; }

    void runPasses(consumption::ThreadScope* scope) {
        int64_t wait = 0;
        int64_t start = 0;
        bool passesDone = false;
        if (S == ALIGNED) {
            const int64_t now0 = clock_->getTimeMicros();
            int64_t first = remainder(period_ - now0, period_);
            if (first < 0) first += period_;
            start = now0 + first;
            wait = first;
        }
        while (!stopRequested()) {
            consumption::ThreadScope::update(scope);
            if (wait > 0 && wake_.waitFor(wait)) {
                continue;  // woken early: look at the stop request and wait again
            }
            if (stopRequested()) break;
            if (!passesDone) onThreadStart();
            const int64_t now = clock_->getTimeMicros();
            if (start == 0) start = now;
            takePendingTasks();
            for (Task& task : tasks_) {
                if (stopRequested()) break;
                runIfDue(task, now);
            }
            passesDone = true;
            wait = remainder(start - clock_->getTimeMicros(), period_);
            if (wait <= 0) wait += period_;
        }
        if (passesDone) {
            runShutdownTasks();
            onThreadStop();
        }
    }

    void takePendingTasks() {
        ScopedLock guard(mutex_);
        for (PendingTask& pending : pendingTasks_) {
            if (pending.first) {
                tasks_.push_front(std::move(pending.task));
            } else {
                tasks_.push_back(std::move(pending.task));
            }
        }
        pendingTasks_.clear();
    }

    void runIfDue(Task& task, int64_t now) {
        const int64_t interval = static_cast<int64_t>(task.periods) * period_;
        if (task.due == 0) {
            if (S == ALIGNED) {
                task.due = (now / interval) * interval;
                while (task.due < now) task.due += interval;
            } else {
                task.due = task.runImmediately ? now : now + (task.periods - 1) * period_;
            }
        }
        // Missed passes are skipped, never run late.
        while (task.due < now + period_ / 2 - interval) task.due += interval;
        const bool due = task.due < now + period_ / 2 && now < task.due + interval / 2;
        Log* log = runtime_->getLog();
        if (debugTimer_->get() && log != nullptr && log->isEnabled(Log::LOG_DEBUG)) {
            log->logf(Log::LOG_DEBUG, "Timer %s: at %ld checking task scheduled for %ld (%+ld) => %s (%s, %i)",
                      name_.c_str(), static_cast<long>(now), static_cast<long>(task.due),
                      static_cast<long>(task.due - now), due ? "run" : "don't run", task.name.c_str(),
                      static_cast<int>(task.periods));
        }
        if (!due) return;
        while (task.due < now + period_ / 2) task.due += interval;
        const int64_t started = elapsedMicros();
        try {
            task.function();
        } catch (const std::exception& error) {
            KESTROVA_LOGF(log, Log::LOG_WARNING, "Exception occurred while executing timer task '%s': %s",
                          task.name.c_str(), error.what());
        } catch (...) {
            KESTROVA_LOGF(log, Log::LOG_WARNING, "Unexpected exception occurred while executing timer task '%s'",
                          task.name.c_str());
        }
        const long tookMillis = static_cast<long>((elapsedMicros() - started) / 1000);
        if (!quiet_ && (elapsedMicros() - started) > period_ / 2) {
            KESTROVA_LOGF(log, Log::LOG_WARNING,
                          "Timer task '%s' took %ldms to execute (which is more than half of the timer's period)",
                          task.name.c_str(), tookMillis);
        } else if (debugTimer_->get()) {
            KESTROVA_LOGF(log, Log::LOG_DEBUG, "Timer task '%s' took %ldms to execute", task.name.c_str(), tookMillis);
        }
    }

    // Microseconds from the time provider's ticks; a steady clock while the
    // agent has no time provider.
    int64_t elapsedMicros() {
        ITimeProvider* provider = runtime_->getTimeProvider();
        if (provider != nullptr) {
            const uint64_t ticks = provider->getTicks();
            if (ticks != ~uint64_t(0)) return provider->ticksToMicros(static_cast<int64_t>(ticks));
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void runShutdownTasks() {
        std::list<ShutdownTask> tasks;
        {
            ScopedLock guard(mutex_);
            tasks.swap(shutdownTasks_);
        }
        Log* log = runtime_->getLog();
        for (ShutdownTask& task : tasks) {
            try {
                task.function();
            } catch (const std::exception& error) {
                KESTROVA_LOGF(
                    log, Log::LOG_WARNING, "%s",
                    ("Exception occurred while executing shutdown task '" + task.name + "': " + error.what()).c_str());
            } catch (...) {
                KESTROVA_LOGF(log, Log::LOG_WARNING, "%s",
                              ("Unexpected exception occurred while shutdown task '" + task.name + "'").c_str());
            }
        }
    }

    IRuntime* runtime_;
    IClockProvider* clock_;
    AprSubPool pool_;
    C wake_;
    int64_t period_;
    bool quiet_;
    // The timer thread's own.
    std::list<Task> tasks_;
    Mutex mutex_;
    std::list<PendingTask> pendingTasks_ KESTROVA_GUARDED_BY(mutex_);
    std::list<ShutdownTask> shutdownTasks_ KESTROVA_GUARDED_BY(mutex_);
    // Declared after everything its thread uses; the destructor joins it first.
    std::unique_ptr<AprThread<Timer*, int>> thread_;
    std::atomic<bool> stopRequested_{false};
    FlagRegistry::BoolHandle debugTimer_;
    boost::shared_ptr<consumption::Handler> consumptionHandler_;
    std::string name_;
};

}  // namespace timer
}  // namespace util
