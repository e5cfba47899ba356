#include "util/TaskExecutor.h"

#include <pthread.h>

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "util/AprPool.h"
#include "util/KeepUntilExit.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ScopedLock.h"
#include "util/StdMutex.h"

namespace util {

namespace {

const char* const refusedText = "TaskExecutor addTask not allowed after shutdown";

// Every live executor, for the fork handlers; never destroyed, as a handler
// may run while static objects are destroyed at exit.
struct LiveExecutors {
    StdMutex lock;
    std::set<TaskExecutor*> executors KESTROVA_GUARDED_BY(lock);
};
LiveExecutors& liveExecutors() {
    static LiveExecutors* const live = new LiveExecutors();
    return *live;
}

}  // namespace

struct TaskExecutorForkHandlers {
    // The lock is held from prepare to parent or child, beyond the analysis' reach.
    static void prepare() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        LiveExecutors& live = liveExecutors();
        live.lock.lock();
        for (TaskExecutor* executor : live.executors) executor->lockForFork();
    }
    static void parent() { unlockAll(false); }
    static void child() { unlockAll(true); }
    static void unlockAll(bool child) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        LiveExecutors& live = liveExecutors();
        for (TaskExecutor* executor : live.executors) executor->unlockAfterFork(child);
        live.lock.unlock();
    }
    static void add(TaskExecutor* executor) {
        static const bool installed =
            pthread_atfork(&TaskExecutorForkHandlers::prepare, &TaskExecutorForkHandlers::parent,
                           &TaskExecutorForkHandlers::child) == 0;
        static_cast<void>(installed);
        LiveExecutors& live = liveExecutors();
        LockGuard<StdMutex> guard(live.lock);
        live.executors.insert(executor);
    }
    static void remove(TaskExecutor* executor) {
        LiveExecutors& live = liveExecutors();
        LockGuard<StdMutex> guard(live.lock);
        live.executors.erase(executor);
    }
};

TaskExecutor::TaskExecutor(Log* log)
    : pool_(AprPool::createThreadSafe(nullptr, 0)),
      log_(log),
      // A root pool: a child of pool_ would go, with the condition, when pool_ goes.
      wakePool_(new AprPool()),
      wake_(new Condition(wakePool_->get(), false)),
      // Not nested (no path takes it twice): a forked child's thread, which
      // has another id than the parent's that locked it, may release it.
      mutex_(pool_.get(), APR_THREAD_MUTEX_DEFAULT),
      shutDown_(false),
      forkedChild_(false) {
    TaskExecutorForkHandlers::add(this);
}

TaskExecutor::~TaskExecutor() {
    TaskExecutorForkHandlers::remove(this);
    try {
        shutdown(forkedChild_);
    } catch (...) {
        // what ended the worker was already reported to the first shutdown
    }
    if (forkedChild_ && worker_) {
        // The worker belongs to the parent process: there is no thread to join.
        util::keepUntilExit(std::move(worker_));
        util::keepUntilExit(std::move(wake_));
        util::keepUntilExit(std::move(wakePool_));
    }
}

void TaskExecutor::addTask(const Task& task) {
    if (shutDown_) throw std::runtime_error(refusedText);
    ScopedLock guard(mutex_);
    // checked again under the mutex, so that no task is queued after the
    // worker's last look at the queue
    if (shutDown_) throw std::runtime_error(refusedText);
    tasks_.push_back(task);
    if (!wake_) {
        // A forked child's first task: the parent's condition stays abandoned.
        wakePool_.reset(new AprPool());
        wake_.reset(new Condition(wakePool_->get(), false));
    }
    wake_->signal();
    if (!worker_) {
        std::unique_ptr<Worker> created(new Worker([](TaskExecutor* executor) { return executor->run(); }, this));
        created->start();
        worker_ = std::move(created);
    }
}

void TaskExecutor::shutdown(bool forkedChildFlag) {
    // once in a forked child, always: the worker must never be joined there
    if (forkedChildFlag) forkedChild_ = true;
    if (forkedChildFlag) {
        // The mutex may have been held by a thread of the parent at the fork.
        shutDown_ = true;
        return;
    }
    std::unique_ptr<Worker> joining;
    {
        ScopedLock guard(mutex_);
        bool expected = false;
        if (!shutDown_.compare_exchange_strong(expected, true)) return;
        joining = std::move(worker_);
    }
    if (wake_) wake_->signal();
    if (joining) joining->join(-1);
}

void TaskExecutor::lockForFork() { mutex_.lock(); }

void TaskExecutor::unlockAfterFork(bool child) {
    if (child && worker_) {
        // The worker and the thread waiting on the condition stayed in the
        // parent, which runs the queued tasks.
        util::keepUntilExit(std::move(worker_));
        util::keepUntilExit(std::move(wake_));
        util::keepUntilExit(std::move(wakePool_));
        tasks_.clear();
    }
    mutex_.unlock();
}

int TaskExecutor::run() {
    for (;;) {
        wake_->wait();
        for (;;) {
            Task task;
            {
                ScopedLock guard(mutex_);
                if (tasks_.empty()) {
                    if (shutDown_) return 0;
                    break;
                }
                task = tasks_.front();
            }
            runTask(task);
            ScopedLock guard(mutex_);
            tasks_.pop_front();
        }
    }
}

void TaskExecutor::runTask(const Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        if (log_ != nullptr && log_->isEnabled(Log::LOG_INFO)) {
            LogStream(log_, Log::LOG_INFO) << "TaskExecutor: exception in task " << e.what();
        }
    }
}

}  // namespace util
