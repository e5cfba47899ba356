// Envelopes whose asynchronous post failed, oldest first, bounded in bytes and
// age; overflow and age drop the oldest, counted in the dispatcher's
// statistics, and overflow is logged with its count at most once a minute and
// once more at the stop. Used by the asyncsender (and the shutting-down thread
// after it); the byte count may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "agent/communication/BackupMessage.h"

namespace util {
class Log;
}

namespace agent {
namespace communication {

namespace dispatcher {
struct DispatcherStatistics;
}

class BackupQueue {
public:
    static constexpr std::int64_t DEFAULT_MAX_AGE_MILLIS = 3000000;
    // Overflow is logged at most this often.
    static constexpr std::int64_t OVERFLOW_LOG_INTERVAL_MILLIS = 60000;
    using Clock = std::function<std::int64_t()>;

    // clock gives milliseconds since the epoch; the wall clock when empty.
    BackupQueue(std::uint64_t capacity, util::Log* log, dispatcher::DispatcherStatistics* statistics,
                Clock clock = Clock(), std::int64_t maxAgeMillis = DEFAULT_MAX_AGE_MILLIS);
    ~BackupQueue();
    BackupQueue(const BackupQueue&) = delete;
    BackupQueue& operator=(const BackupQueue&) = delete;

    // Takes ownership. Requires: message not null ("msg != NULL").
    void enqueue(std::unique_ptr<BackupMessage> message);
    // The oldest entry, or null when empty.
    std::unique_ptr<BackupMessage> takeOldest();
    void dropExpired();
    // Drops every entry, counted as dropped; the number of messages they held.
    std::uint64_t clear();
    // At the stop: the overflow line once more when messages were dropped for
    // room since the last one (the line waits a minute after the last).
    void reportOverflow();

    std::uint64_t size() const { return entries_.size(); }
    std::uint64_t bytes() const { return bytes_.load(); }
    std::uint64_t capacity() const { return capacity_; }

private:
    void drop(std::multimap<std::int64_t, std::unique_ptr<BackupMessage>>::iterator entry);
    void logOverflow(std::int64_t nowMillis, bool force = false);
    std::int64_t now() const;

    std::multimap<std::int64_t, std::unique_ptr<BackupMessage>> entries_;
    std::atomic<std::uint64_t> bytes_{0};
    std::uint64_t capacity_;
    std::int64_t maxAgeMillis_;
    util::Log* log_;
    dispatcher::DispatcherStatistics* statistics_;
    Clock clock_;
    // Messages dropped for room since the last overflow line, and its time.
    std::uint64_t overflowSinceLog_ = 0;
    std::int64_t lastOverflowLogMillis_ = 0;
    bool overflowLogged_ = false;
};

}  // namespace communication
}  // namespace agent
