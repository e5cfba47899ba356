/*
 * Counts traced paths and sent messages in shared blocks and turns finished periods into a
 * heartbeat message and a debug log. Counting goes into the current blocks; rollPeriod() copies a
 * period that is over into the matching snapshot, marks it valid and starts the counters again at
 * 0. createMessage() and logServerStatistics() each consume one snapshot by clearing that mark.
 * Snapshots are not locked themselves: the lock of the matching current block guards both.
 */
#include "correlation/StatisticsCollector.h"

#include "agent/communication/Message.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace correlation {

namespace {

using PathStatisticsMessage = agent::communication::Message<Protocols__Messages__Shared__PathStatistics,
                                                            protocols__messages__shared__path_statistics__init>;

// Rounds down, so 25 of 200 gives 12, and returns 0 when there is nothing to divide by.
uint32_t percentOf(uint32_t part, uint32_t whole) { return whole == 0 ? 0 : part * 100u / whole; }

}  // namespace

StatisticsCollector::StatisticsCollector(int64_t startUs)
    : paths_(startUs), pathSnapshot_(startUs), servers_(startUs), serverSnapshot_(startUs) {}

// The flags work independently: a path that is considered and then ignored has to pass both as
// true, or the ignored number is no longer a part of the total.
void StatisticsCollector::countRootPath(bool counted, bool ignored) {
    PathCounters& current = paths_.block();
    util::LockGuard guard(current.lock);
    if (counted) ++current.rootPaths;
    if (ignored) ++current.rootIgnored;
}

void StatisticsCollector::countSubPath(bool counted, bool ignored) {
    PathCounters& current = paths_.block();
    util::LockGuard guard(current.lock);
    if (counted) ++current.subPaths;
    if (ignored) ++current.subIgnored;
}

void StatisticsCollector::recordMessage(int32_t serverId, bool countsPath) {
    ServerMessageCounters& current = servers_.block();
    // Checked before it serves as an index: 0, -3 and 300 all land in slot 0.
    const int slot = serverId >= 1 && serverId < ServerMessageCounters::SLOTS ? serverId : 0;
    util::LockGuard guard(current.lock);
    ++current.totalMessages;
    ++current.messages[slot];
    if (countsPath) ++current.paths[slot];
}

// Closes a period only when its limit is exceeded: 60000 ms keep the path period open, 60001 ms
// close it. A late call makes a longer period, whose real length goes into periodMs. A snapshot
// that nobody consumed is overwritten.
void StatisticsCollector::rollPeriod(int64_t nowUs) {
    {
        PathCounters& current = paths_.block();
        PathCounters& snapshot = pathSnapshot_.block();
        util::LockGuard guard(current.lock);
        const int64_t elapsedMs = (nowUs - current.periodStartUs) / 1000;
        if (elapsedMs > PATH_PERIOD_MS) {
            snapshot.periodMs = static_cast<uint32_t>(elapsedMs);
            snapshot.rootPaths = current.rootPaths;
            snapshot.rootIgnored = current.rootIgnored;
            snapshot.subPaths = current.subPaths;
            snapshot.subIgnored = current.subIgnored;
            snapshot.valid = true;
            // Moving the start under the lock means that of several callers finding the same
            // period due, only the first closes it.
            current.periodStartUs = nowUs;
            current.rootPaths = current.rootIgnored = current.subPaths = current.subIgnored = 0;
            current.valid = false;
        }
    }
    ServerMessageCounters& current = servers_.block();
    ServerMessageCounters& snapshot = serverSnapshot_.block();
    util::LockGuard guard(current.lock);
    // The 999 microseconds in the limit give the same whole-millisecond rule as above: 600000999
    // stays open, 600001000 closes.
    if (nowUs - current.periodStartUs > SERVER_PERIOD_US) {
        for (int slot = 0; slot < ServerMessageCounters::SLOTS; ++slot) {
            snapshot.paths[slot] = current.paths[slot];
            snapshot.messages[slot] = current.messages[slot];
            current.paths[slot] = current.messages[slot] = 0;
        }
        snapshot.totalMessages = current.totalMessages;
        snapshot.valid = true;
        current.totalMessages = 0;
        current.periodStartUs = nowUs;
    }
}

void StatisticsCollector::logServerStatistics(util::Log* log) {
    ServerMessageCounters& current = servers_.block();
    ServerMessageCounters& snapshot = serverSnapshot_.block();
    util::LockGuard guard(current.lock);
    if (!snapshot.valid) return;
    // The test for 0 also protects the division by the total below.
    if (snapshot.totalMessages != 0 && log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        log->logf(util::Log::LOG_DEBUG, "StatisticsCollector: Path messages (period %u seconds)", 600u);
        for (int slot = 0; slot < ServerMessageCounters::SLOTS; ++slot) {
            if (snapshot.messages[slot] == 0) continue;
            log->logf(util::Log::LOG_DEBUG, "\t\t%s:%3d : paths:%6u - msgs:%6u - %3u %%",
                      slot == 0 ? "OTHER " : "Server", slot, snapshot.paths[slot], snapshot.messages[slot],
                      snapshot.messages[slot] * 100u / snapshot.totalMessages);
        }
    }
    // Consumed even when nothing was logged, so a closed period is reported at most once.
    snapshot.valid = false;
}

Protocols__Messages__Shared__PathStatistics* StatisticsCollector::createMessage(
    agent::communication::MessageAllocator& allocator, bool logIt, util::Log* log) {
    PathCounters& current = paths_.block();
    PathCounters& snapshot = pathSnapshot_.block();
    util::LockGuard guard(current.lock);
    if (!snapshot.valid) return nullptr;
    const uint32_t all = snapshot.rootPaths + snapshot.subPaths;
    const uint32_t allIgnored = snapshot.rootIgnored + snapshot.subIgnored;
    // Both percentages are the ignored share: 30 ignored of 120 give 25.
    const uint32_t allPercent = percentOf(allIgnored, all);
    const uint32_t rootPercent = percentOf(snapshot.rootIgnored, snapshot.rootPaths);
    if (logIt && log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        log->logf(util::Log::LOG_DEBUG,
                  "StatisticsCollector: period(%u ms) root(%u, ignored=%u : %u%%) subpath(%u, ignored=%u) all(%u, "
                  "sent=%u, ignored=%u : %u%%)",
                  snapshot.periodMs, snapshot.rootPaths, snapshot.rootIgnored, rootPercent, snapshot.subPaths,
                  snapshot.subIgnored, all, all - allIgnored, allIgnored, allPercent);
    }
    // Cleared before the message is created, so a period without paths, or one whose message
    // cannot be allocated, is not offered again.
    snapshot.valid = false;
    if (all == 0) return nullptr;
    PathStatisticsMessage message = PathStatisticsMessage::create(allocator);
    // With protobuf-c an optional number is only written when its has_ flag is set.
    message->has_intervalms = true;
    message->intervalms = static_cast<int32_t>(snapshot.periodMs);
    message->has_rootpathsprocessed = true;
    message->rootpathsprocessed = static_cast<int32_t>(snapshot.rootPaths);
    message->has_rootpathssampledpercent = true;
    message->rootpathssampledpercent = static_cast<int32_t>(rootPercent);
    message->has_allpathsprocessed = true;
    message->allpathsprocessed = static_cast<int32_t>(all);
    message->has_allpathssampledpercent = true;
    message->allpathssampledpercent = static_cast<int32_t>(allPercent);
    return message.get();
}

}  // namespace correlation
