/*
 * Carries commands from the producers to one flushing thread over two deques. Producers append to
 * the incoming side under the lock; flush swaps it with the emptied outgoing side and sends from
 * there without the lock, so that slow socket writes do not hold producers up. The free functions
 * deal with refused commands: they count them at a throttle, which spaces out the warnings.
 */
#include "agent/multiprocess/WorkerEventQueue.h"

#include "agent/multiprocess/IMultiProcessHandler.h"
#include "util/AgentLog.h"
#include "util/LockGuard.h"

namespace agent {
namespace multiprocess {

WorkerEventQueue::~WorkerEventQueue() = default;

bool WorkerEventQueue::enqueue(std::unique_ptr<WorkerEventBase>& command) {
    if (getSender() == nullptr) {
        // Queueing was stopped: the producer treats the command as queued.
        command.reset();
        return true;
    }
    util::LockGuard guard(lock_);
    // The bound counts the incoming side alone; commands left over on the outgoing side take no
    // room here.
    if (incoming_.size() >= CAPACITY) return false;
    incoming_.push_back(std::move(command));
    return true;
}

void WorkerEventQueue::flush() {
    IWorkerEventSender* sender = getSender();
    if (sender == nullptr) return;
    // With leftovers, the swap below would hand old commands back to the incoming side and let
    // newer ones overtake them.
    if (!sendOutgoing(sender)) return;
    {
        util::LockGuard guard(lock_);
        incoming_.swap(outgoing_);
    }
    static_cast<void>(sendOutgoing(sender));
}

bool WorkerEventQueue::sendOutgoing(IWorkerEventSender* sender) {
    // Of A, B and C with B failing, A is deleted and B starts the next flush, still ahead of C.
    while (!outgoing_.empty()) {
        // A failed command stays first, so that the order holds.
        if (!outgoing_.front()->send(sender)) return false;
        outgoing_.pop_front();
    }
    return true;
}

std::size_t WorkerEventQueue::incomingSize() {
    util::LockGuard guard(lock_);
    return incoming_.size();
}

std::deque<std::unique_ptr<WorkerEventBase>> WorkerEventQueue::takeWaiting() {
    std::deque<std::unique_ptr<WorkerEventBase>> waiting;
    // The outgoing side holds the older commands, so it goes first; on the flushing thread it
    // needs no lock.
    waiting.swap(outgoing_);
    util::LockGuard guard(lock_);
    for (auto& command : incoming_) waiting.push_back(std::move(command));
    incoming_.clear();
    return waiting;
}

bool enqueueOrCountRefusal(WorkerEventQueue& queue, std::unique_ptr<WorkerEventBase>& event,
                           util::AtomicOccurrenceThrottle& throttle, IMultiProcessHandler* handler, const char* owner,
                           const char* command) {
    if (queue.enqueue(event)) return true;
    event.reset();
    countRefusal(throttle, handler, owner, command);
    return false;
}

namespace {
void logRefusals(IMultiProcessHandler* handler, const char* owner, std::uint32_t refused, const char* command) {
    KESTROVA_LOGF(handler->getLog(), util::Log::LOG_WARNING, "%s: failed to queue %u %s(s)", owner, refused, command);
}
}  // namespace

void countRefusal(util::AtomicOccurrenceThrottle& throttle, IMultiProcessHandler* handler, const char* owner,
                  const char* command) {
    // The refusal is counted even with a null handler; just the warning is left out.
    std::uint32_t refused = 0;
    if (throttle.count(refused) && handler != nullptr) logRefusals(handler, owner, refused, command);
}

void reportPendingRefusals(util::AtomicOccurrenceThrottle& throttle, IMultiProcessHandler* handler, const char* owner,
                           const char* command) {
    const std::uint32_t refused = throttle.takePending();
    if (refused != 0 && handler != nullptr) logRefusals(handler, owner, refused, command);
}

}  // namespace multiprocess
}  // namespace agent
