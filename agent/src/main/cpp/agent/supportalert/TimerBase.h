// The base of the support-alert workers that do one piece of work again and
// again (the memory-dump handler, the memory-dump sender): what they need of
// the agent, a name for log lines, a debug switch and an APR sub-pool, and an
// optional thread of its own that runs task() every interval until stop and
// then shutdown() once. The owner calls start, stop and the destructor, never
// the timer thread; task() and shutdown() run on that thread (or on whatever
// thread calls task() directly when the thread is never started).
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "util/FlagRegistry.h"

namespace agent {

class Agent;

namespace communication {
class Dispatcher;
}

namespace supportalert {

class TimerBase : private boost::noncopyable {
public:
    // Starts no thread. Throws std::bad_alloc or util::AprException when the
    // sub-pool or the wake-up condition cannot be made.
    TimerBase(Agent& agent, apr_pool_t* parentPool, const std::string& debugFlagName,
              communication::Dispatcher* dispatcher, std::int64_t intervalMicros, std::string name);
    // Stops a running thread first; never throws.
    virtual ~TimerBase();

    // Starts the thread unless it runs; the first task() comes one interval
    // later. Throws util::AprException when the thread cannot be created.
    void start();
    // Ends the thread after its current task() and its shutdown(), and waits
    // for it; without a thread only the stop request is set.
    void stop();

    // Lives as long as the timer; for the derived class's own APR work.
    apr_pool_t* getPool();

protected:
    // One run of the periodic work; exceptions are logged and the next run follows.
    virtual void task() = 0;
    // Runs once on the thread after its loop has ended.
    virtual void shutdown() {}

    bool isStopRequested() const { return stopRequested_.load(); }
    bool isDebug() const { return debugFlag_->get(); }
    Agent& getAgent() const { return agent_; }
    communication::Dispatcher* getDispatcher() const { return dispatcher_; }
    const std::string& getName() const { return name_; }

private:
    class Impl;

    Agent& agent_;
    std::atomic<bool> stopRequested_{false};
    util::FlagRegistry::BoolHandle debugFlag_;
    communication::Dispatcher* dispatcher_;
    const std::string name_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace supportalert
}  // namespace agent
