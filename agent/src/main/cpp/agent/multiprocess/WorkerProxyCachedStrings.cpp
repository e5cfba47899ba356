/*
 * Forwards strings to the companion and remembers when each was last sent. put queues a command
 * and, once it is queued, records the string; contains answers from the recorded send time. The
 * records sit in a map for lookup and, through their own pointers, in a list ordered by last send,
 * whose oldest end is evicted at capacity. One spin lock guards both, while queueing and logging
 * happen outside it. As long as the companion cannot cache, put sends no more than spaced-out
 * renewal commands.
 */
#include "agent/multiprocess/WorkerProxyCachedStrings.h"

#include <exception>

#include "agent/multiprocess/CmdPutString.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "util/AgentLog.h"
#include "util/IStringCacheState.h"
#include "util/LockGuard.h"

namespace agent {
namespace multiprocess {

// clock_ must stay declared ahead of lastRenewal_, whose first value is read from it. That value
// makes the first renewal put wait 101000 µs from construction.
WorkerProxyCachedStrings::WorkerProxyCachedStrings(IMultiProcessHandler* handler, util::IClockProvider* clock)
    : handler_(handler),
      clock_(clock != nullptr ? clock : &localClock_),
      queue_(nullptr),
      state_(nullptr),
      lastRenewal_(clock_->getTimeMicros()),
      failureThrottle_(QUEUE_REFUSAL_WARNING_INTERVAL_MILLIS),
      oldest_(nullptr),
      newest_(nullptr) {}

WorkerProxyCachedStrings::~WorkerProxyCachedStrings() = default;

util::HashableString::Key WorkerProxyCachedStrings::put(util::HashableString::Key key,
                                                        std::unique_ptr<const util::HashableString> given) {
    // Shared ownership lets the record keep the string for get after this call has ended.
    StringPtr value(std::move(given));
    util::IStringCacheState* state = state_.load(std::memory_order_acquire);
    const bool noCaching = state != nullptr && state->isNoCaching();
    const std::int64_t now = clock_->getTimeMicros();
    if (noCaching) {
        bool sentLongAgo;
        {
            util::LockGuard guard(lock_);
            const Entry* entry = sentStrings_.find(key);
            sentLongAgo = entry != nullptr && now - entry->sentMicros >= RESEND_AFTER_MICROS;
        }
        // With the last renewal at 5000000, a put at 5100999 is 100999 µs later and ends here,
        // while one at 5101000 may go on as the renewal. A string whose record is a second old or
        // more ends here in either case.
        if (sentLongAgo || now - lastRenewal_.load(std::memory_order_relaxed) < RENEWAL_INTERVAL_MICROS) {
            workerDebug(handler_, "WorkerProxyCachedStrings: companion cant cache String(%016lx)",
                        static_cast<unsigned long>(key));
            return 0;
        }
        workerDebug(handler_,
                    "WorkerProxyCachedStrings: companion cant cache String(%016lx) but send empty string for state "
                    "renewal",
                    static_cast<unsigned long>(key));
        // The companion's cache learns from this put whether it may cache again.
        value = std::make_shared<const util::HashableString>();
        // Key 0 also keeps the empty string out of the records below.
        key = 0;
        // Noted before queueing, so a renewal that the queue refuses waits out the interval too.
        lastRenewal_.store(now, std::memory_order_relaxed);
    }
    WorkerEventQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr || !value) return 0;
    std::unique_ptr<WorkerEventBase> event(new CmdPutString::Event(handler_, key, value));
    if (!enqueueOrCountRefusal(*queue, event, failureThrottle_, handler_, "WorkerProxyCachedStrings", "CmdPutString")) {
        return 0;
    }
    // Recorded only after queueing succeeded: a refused string must not look freshly sent to
    // contains.
    if (key != 0) record(key, value, now);
    if (isWorkerDebugOn(handler_)) {
        workerDebug(handler_, "WorkerProxyCachedStrings: updated cache String(len=%lu,'%s')(%016lx) %s",
                    static_cast<unsigned long>(value->length()), value->text().c_str(), static_cast<unsigned long>(key),
                    handler_->processTypeText().c_str());
    }
    // A renewal answers 0 as well, since the caller's own string was not sent.
    return noCaching ? 0 : key;
}

// Puts the string at the newest end of the list. A known key is unlinked and linked in again, so
// the map does not grow; a new key arriving at 2048 entries first evicts the oldest.
void WorkerProxyCachedStrings::record(util::HashableString::Key key, const StringPtr& value, std::int64_t nowMicros) {
    util::LockGuard guard(lock_);
    try {
        Entry* entry = sentStrings_.find(key);
        if (entry != nullptr) {
            unlink(entry);
        } else {
            if (sentStrings_.size() >= CAPACITY && oldest_ != nullptr) {
                Entry* evicted = oldest_;
                // The entry must leave the list before the map destroys it, or its neighbour would
                // keep a dangling pointer; the key is copied out for the erase.
                const std::uint64_t evictedKey = evicted->key;
                unlink(evicted);
                static_cast<void>(sentStrings_.eraseKey(evictedKey));
            }
            entry = sentStrings_.insert(key);
        }
        entry->value = value;
        entry->sentMicros = nowMicros;
        entry->older = newest_;
        entry->newer = nullptr;
        if (newest_ != nullptr) newest_->newer = entry;
        newest_ = entry;
        if (oldest_ == nullptr) oldest_ = entry;
    } catch (const std::exception&) {
        // The command is queued already; unrecorded, the string is only put again sooner.
    }
}

// Joins the two neighbours. A missing neighbour means that the entry was an end of the list, so
// oldest_ or newest_ moves instead; for a lone entry both become null.
void WorkerProxyCachedStrings::unlink(Entry* entry) {
    if (entry->older != nullptr)
        entry->older->newer = entry->newer;
    else
        oldest_ = entry->newer;
    if (entry->newer != nullptr)
        entry->newer->older = entry->older;
    else
        newest_ = entry->older;
    entry->older = nullptr;
    entry->newer = nullptr;
}

util::IStringCache::StringPtr WorkerProxyCachedStrings::get(util::HashableString::Key key) {
    StringPtr found;
    {
        util::LockGuard guard(lock_);
        const Entry* entry = sentStrings_.find(key);
        // The copied pointer keeps the string alive if the entry is evicted once the lock is
        // released.
        if (entry != nullptr) found = entry->value;
    }
    if (found && isWorkerDebugOn(handler_)) {
        workerDebug(handler_, "WorkerProxyCachedStrings: get String(len=%lu,'%s')(%016lx) %s",
                    static_cast<unsigned long>(found->length()), found->text().c_str(), static_cast<unsigned long>(key),
                    handler_->processTypeText().c_str());
    }
    return found;
}

bool WorkerProxyCachedStrings::contains(util::HashableString::Key key) {
    const std::int64_t now = clock_->getTimeMicros();
    std::int64_t sent;
    {
        util::LockGuard guard(lock_);
        const Entry* entry = sentStrings_.find(key);
        if (entry == nullptr) return false;
        sent = entry->sentMicros;
    }
    // A string sent at 2000000 is contained at 2999999, but not at 3000000, when its age reaches
    // 1000000.
    if (now - sent < RESEND_AFTER_MICROS) {
        workerDebug(handler_, "WorkerProxyCachedStrings: contained String(%016lx)", static_cast<unsigned long>(key));
        return true;
    }
    workerDebug(handler_, "WorkerProxyCachedStrings: contained String(%016lx) but will be resent",
                static_cast<unsigned long>(key));
    return false;
}

std::uint64_t WorkerProxyCachedStrings::size() {
    util::LockGuard guard(lock_);
    return sentStrings_.size();
}

}  // namespace multiprocess
}  // namespace agent
