#include "util/TaskExecutor.h"

#include <exception>
#include <stdexcept>

#include "util/AprPool.h"
#include "util/Log.h"
#include "util/ScopedLock.h"

namespace util {

namespace {

apr_pool_t* createExecutorPool() {
    apr_pool_t* pool = nullptr;
    createAprPool(&pool, nullptr, 0);
    return pool;
}

const char* const refusedText = "TaskExecutor addTask not allowed after shutdown";

}  // namespace

TaskExecutor::TaskExecutor(Log* log)
    : pool(createExecutorPool()),
      log(log),
      wake(pool.get(), false),
      mutex(pool.get(), APR_THREAD_MUTEX_NESTED),
      shutDown(false),
      forkedChild(false) {}

TaskExecutor::~TaskExecutor() {
    try {
        shutdown(forkedChild);
    } catch (...) {
        // what ended the worker was already reported to the first shutdown
    }
    if (forkedChild && worker) {
        // The worker belongs to the parent process: there is no thread to join.
        worker.release();
    }
}

void TaskExecutor::addTask(const Task& task) {
    if (shutDown) throw std::runtime_error(refusedText);
    ScopedLock guard(mutex);
    // checked again under the mutex, so that no task is queued after the
    // worker's last look at the queue
    if (shutDown) throw std::runtime_error(refusedText);
    tasks.push_back(task);
    wake.signal();
    if (!worker) {
        std::unique_ptr<Worker> created(new Worker([](TaskExecutor* executor) { return executor->run(); }, this));
        created->start();
        worker = std::move(created);
    }
}

void TaskExecutor::shutdown(bool forkedChildFlag) {
    // once in a forked child, always: the worker must never be joined there
    if (forkedChildFlag) forkedChild = true;
    if (forkedChildFlag) {
        // The mutex may have been held by a thread of the parent at the fork.
        shutDown = true;
        return;
    }
    std::unique_ptr<Worker> joining;
    {
        ScopedLock guard(mutex);
        bool expected = false;
        if (!shutDown.compare_exchange_strong(expected, true)) return;
        joining = std::move(worker);
    }
    wake.signal();
    if (joining) joining->join(-1);
}

int TaskExecutor::run() {
    for (;;) {
        wake.wait();
        for (;;) {
            Task task;
            {
                ScopedLock guard(mutex);
                if (tasks.empty()) {
                    if (shutDown) return 0;
                    break;
                }
                task = tasks.front();
            }
            runTask(task);
            ScopedLock guard(mutex);
            tasks.pop_front();
        }
    }
}

void TaskExecutor::runTask(const Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        if (log != nullptr && log->isEnabled(Log::LOG_INFO)) {
            LogStream(log, Log::LOG_INFO) << "TaskExecutor: exception in task " << e.what();
        }
    }
}

}  // namespace util
