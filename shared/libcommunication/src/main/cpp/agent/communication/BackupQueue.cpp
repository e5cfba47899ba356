/*
 * Keeps failed messages in a multimap keyed by timestamp, so its first entry is the oldest and
 * both eviction and expiry work from the front. enqueue evicts until the new message fits.
 * takeOldest hands the first entry back to the caller, while entries lost to overflow, age or
 * clear pass through drop, which updates the statistics. bytes_ must equal the summed sizes of the
 * entries held. It is the only atomic member: the map itself has no lock, so calls that change or
 * walk it must not overlap.
 */
#include "agent/communication/BackupQueue.h"

#include <chrono>

#include "agent/communication/dispatcher/DispatcherStatistics.h"
#include "util/IllegalArgumentException.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {
namespace communication {

BackupQueue::BackupQueue(std::uint64_t capacity, util::Log* log, dispatcher::DispatcherStatistics* statistics,
                         Clock clock, std::int64_t maxAgeMillis)
    : capacity_(capacity), maxAgeMillis_(maxAgeMillis), log_(log), statistics_(statistics), clock_(std::move(clock)) {}

BackupQueue::~BackupQueue() { clear(); }

std::int64_t BackupQueue::now() const {
    if (clock_) {
        return clock_();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void BackupQueue::enqueue(std::unique_ptr<BackupMessage> msg) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(msg != NULL, "msg != NULL");
    const std::uint64_t size = msg->bytes.size();
    // Refusing a message larger than the whole queue also guarantees that the eviction loop below
    // makes enough room, since an emptied queue holds 0 bytes.
    if (size == 0 || size > capacity_) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Message is empty or too large for queue.");
        ++statistics_->droppedMessageBuffers;
        statistics_->skippedMessages += msg->messageCount;
        return;
    }
    const std::int64_t current = now();
    if (bytes_.load() + size > capacity_) {
        // With capacity 100, 90 bytes held and 30 coming in, dropping an oldest entry of 40 leaves
        // 50, and 50 + 30 fits, so one eviction is enough.
        while (!entries_.empty() && bytes_.load() + size > capacity_) {
            // Read before drop, which destroys the entry.
            const std::uint64_t messages = entries_.begin()->second->messageCount;
            drop(entries_.begin());
            overflowSinceLog_ += messages;
            statistics_->backupQueueOverflowMessages += messages;
        }
        logOverflow(current);
    }
    bytes_ += size;
    // A message that already has a stamp keeps it, so it is sorted in by its real age and its
    // expiry does not start over.
    if (msg->timestamp == 0) {
        msg->timestamp = current;
    }
    const std::int64_t stamp = msg->timestamp;
    entries_.emplace(stamp, std::move(msg));  // after equal stamps: first in, first out
}

std::unique_ptr<BackupMessage> BackupQueue::takeOldest() {
    if (entries_.empty()) {
        return nullptr;
    }
    auto first = entries_.begin();
    std::unique_ptr<BackupMessage> message = std::move(first->second);
    entries_.erase(first);
    // The entry leaves without touching the drop statistics, because the caller now owns it and it
    // is not lost.
    bytes_ -= message->bytes.size();
    return message;
}

void BackupQueue::dropExpired() {
    const std::int64_t current = now();
    // The first entry within the limit ends the loop, as those behind it are no older. The
    // comparison is strict: at the default limit an age of 3000000 ms stays and 3000001 goes.
    while (!entries_.empty() && current - entries_.begin()->first > maxAgeMillis_) {
        drop(entries_.begin());
    }
}

std::uint64_t BackupQueue::clear() {
    std::uint64_t messages = 0;
    while (!entries_.empty()) {
        messages += entries_.begin()->second->messageCount;
        drop(entries_.begin());
    }
    return messages;
}

void BackupQueue::reportOverflow() {
    if (overflowSinceLog_ != 0) logOverflow(now(), true);
}

void BackupQueue::logOverflow(std::int64_t nowMillis, bool force) {
    // A suppressed call leaves overflowSinceLog_ untouched, so the next line covers it: after a
    // line at 0 s, 5 messages dropped at 20 s and 2 at 60 s are reported together as 7. The first
    // overflow is logged at once because overflowLogged_ is still false.
    if (!force && overflowLogged_ && nowMillis - lastOverflowLogMillis_ < OVERFLOW_LOG_INTERVAL_MILLIS) return;
    KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                  "Backup message queue is full. Skipping old messages. %lu skipped since the last report, "
                  "%lu in all.",
                  static_cast<unsigned long>(overflowSinceLog_),
                  static_cast<unsigned long>(statistics_->backupQueueOverflowMessages.load()));
    overflowSinceLog_ = 0;
    lastOverflowLogMillis_ = nowMillis;
    overflowLogged_ = true;
}

void BackupQueue::drop(std::multimap<std::int64_t, std::unique_ptr<BackupMessage>>::iterator entry) {
    // Buffers and messages are counted separately: dropping one entry that holds 4 messages adds 1
    // here and 4 below.
    ++statistics_->droppedMessageBuffers;
    statistics_->skippedMessages += entry->second->messageCount;
    bytes_ -= entry->second->bytes.size();
    entries_.erase(entry);
}

}  // namespace communication
}  // namespace agent
