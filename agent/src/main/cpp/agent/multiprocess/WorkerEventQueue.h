// A worker's queue of commands for the companion: producers on any thread
// append under a spin lock, the worker's polling thread flushes them through
// the socket sender with the two sides exchanged in one step. Bounded to
// 8192 waiting commands; a command that could not be written stays first.
// Owned by the multi-process handler; flush runs on one thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "agent/multiprocess/WorkerEventBase.h"
#include "util/AtomicOccurrenceThrottle.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;
class IWorkerEventSender;

class WorkerEventQueue {
public:
    static constexpr std::size_t CAPACITY = 8192;

    WorkerEventQueue() = default;
    // Commands still waiting are deleted unsent.
    ~WorkerEventQueue();
    WorkerEventQueue(const WorkerEventQueue&) = delete;
    WorkerEventQueue& operator=(const WorkerEventQueue&) = delete;

    // Null detaches: later commands are dropped and flush sends nothing.
    void setSender(IWorkerEventSender* sender) { sender_.store(sender, std::memory_order_release); }
    IWorkerEventSender* getSender() const { return sender_.load(std::memory_order_acquire); }

    // True when the queue took the command (it is then moved out), or when no
    // sender is attached (it is then dropped). False, with the command left
    // to the caller, when 8192 commands wait already.
    [[nodiscard]] bool enqueue(std::unique_ptr<WorkerEventBase>& command);
    // Writes what it can: first the commands left from before, then, once
    // they are out, the ones appended since the last flush. Stops at the
    // first command that could not be written. Requires: one flushing thread.
    void flush();

    // Commands appended and not yet taken by a flush.
    std::size_t incomingSize();
    // At the stop, after the last flush: every command still waiting (those
    // left from a failed write first), moved out of the queue. Requires: the
    // flushing thread.
    std::deque<std::unique_ptr<WorkerEventBase>> takeWaiting();

private:
    // true when the outgoing side was emptied.
    [[nodiscard]] bool sendOutgoing(IWorkerEventSender* sender);

    std::atomic<IWorkerEventSender*> sender_{nullptr};
    util::SpinLock lock_;
    std::deque<std::unique_ptr<WorkerEventBase>> incoming_ KESTROVA_GUARDED_BY(lock_);
    // Touched by the flushing thread only.
    std::deque<std::unique_ptr<WorkerEventBase>> outgoing_;
};

// How long a proxy stays quiet after warning that its commands were refused.
constexpr std::int64_t QUEUE_REFUSAL_WARNING_INTERVAL_MILLIS = 300000;

// Queues a proxy's command. A refused one (the queue is full) is dropped and
// counted; the throttle lets one warning "<owner>: failed to queue <n>
// <command>(s)" through per interval. Any thread.
[[nodiscard]] bool enqueueOrCountRefusal(WorkerEventQueue& queue, std::unique_ptr<WorkerEventBase>& event,
                                         util::AtomicOccurrenceThrottle& throttle, IMultiProcessHandler* handler,
                                         const char* owner, const char* command);
// Counts one command dropped unqueued, with the same warning.
void countRefusal(util::AtomicOccurrenceThrottle& throttle, IMultiProcessHandler* handler, const char* owner,
                  const char* command);
// The warning for refusals counted since the throttle's last one, if any: at
// the owner's stop, so that the last interval's count is told too.
void reportPendingRefusals(util::AtomicOccurrenceThrottle& throttle, IMultiProcessHandler* handler, const char* owner,
                           const char* command);

}  // namespace multiprocess
}  // namespace agent
