// Runs small jobs one after another on a single background thread, in the order
// they were handed in; the thread starts with the first job. Owned by the agent
// core, which shuts it down; any thread may add tasks, and a task may add more.
// A forked child gets an executor without the parent's queue, whose worker
// starts again with the child's first task.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <deque>
#include <memory>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace util {

class Log;

class TaskExecutor : private boost::noncopyable {
public:
    typedef boost::function<void()> Task;

    // log (may be null, must outlive the executor) reports failing tasks.
    explicit TaskExecutor(Log* log);
    // Shuts down (as a forked child once shutdown(true) was called); never throws.
    ~TaskExecutor();

    // Queues a copy of the task and starts the worker if needed. Throws
    // std::runtime_error once the executor is shut down.
    void addTask(const Task& task);

    // Refuses new tasks; unless forkedChild, lets the worker finish every
    // queued task and joins it (rethrowing what ended the worker). In a child
    // created by fork the worker does not exist: pass true there.
    void shutdown(bool forkedChild);

    // The worker's body; not for users.
    int run();

private:
    typedef AprThread<TaskExecutor*, int> Worker;

    void runTask(const Task& task);
    // Around fork: the lock is held across it, so that the child finds it free
    // and a queue in one piece; the child forgets the parent's worker.
    void lockForFork() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlockAfterFork(bool child) KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    friend struct TaskExecutorForkHandlers;

    AprPool pool_;
    Log* log_;
    // The worker waits on it: in a forked child it and its pool are left, never
    // destroyed, as destroying a condition a vanished thread waited on blocks
    // (the child makes new ones for its own worker).
    std::unique_ptr<AprPool> wakePool_;
    std::unique_ptr<Condition> wake_;
    Mutex mutex_;
    std::unique_ptr<Worker> worker_ KESTROVA_GUARDED_BY(mutex_);
    std::deque<Task> tasks_ KESTROVA_GUARDED_BY(mutex_);
    std::atomic<bool> shutDown_;
    std::atomic<bool> forkedChild_;
};

}  // namespace util
