/*
 * Keeps a table of URL paths with the times of their last gzip problem and last alert, and uses it
 * to decide which responses deserve a gzip log. recordProblem fills the table, shouldTroubleshoot
 * consults it, and stale paths are removed by both the lookup and the periodic prune. One mutex
 * guards the table and another the hourly warning throttle, so the two do not hold each other up.
 * Filing an alert does not touch the table; its time is stored only through recordProblem.
 */
#include "technology/ws/filter/GzipTroubleshooter.h"

#include "agent/supportalert/SupportAlertBuilder.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/GzipCapture.h"
#include "util/AgentLog.h"
#include "util/LockGuard.h"
#include "util/Url.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

// In microseconds, like the clock: 30 minutes, 24 hours and 48 hours.
constexpr int64_t pruneIntervalUs = 1800000000LL;
constexpr int64_t quietUs = 86400000000LL;
constexpr int64_t alertPauseUs = 172800000000LL;

}  // namespace

GzipTroubleshooter::GzipTroubleshooter(ConditionalLog* log, const agent::SupportAlertContext& context, Clock clock)
    : log_(log),
      context_(context),
      clock_(clock),
      mutex_(pool_.get(), APR_THREAD_MUTEX_UNNESTED),
      throttleMutex_(pool_.get(), APR_THREAD_MUTEX_UNNESTED),
      throttle_(3600) {}

void GzipTroubleshooter::prune() {
    const int64_t now = clock_();
    // Checked on an atomic before locking, so calls within the interval never wait for the mutex
    // here.
    if (now - lastPrune_.load(std::memory_order_relaxed) < pruneIntervalUs) return;
    lastPrune_.store(now, std::memory_order_relaxed);
    util::LockGuard guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Both times must have run out. A path quiet for 25 hours whose alert is 30 hours old
        // stays, because forgetting it would lose the alert time and end the 48-hour pause early.
        if (now - it->second.seen > quietUs && now - it->second.reported >= alertPauseUs) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

bool GzipTroubleshooter::shouldTroubleshoot(const util::Url& url) {
    // Must come before the guard below: prune locks the same mutex, which is not recursive.
    prune();
    const int64_t now = clock_();
    const std::string masked = GzipCapture::maskedUrl(url);
    util::LockGuard guard(mutex_);
    const auto it = entries_.find(url.getPath());
    if (it == entries_.end()) return false;
    // Tested before the quiet time, so that an entry erased further down has no alert pause left
    // to lose.
    if (now - it->second.reported < alertPauseUs) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                          "GzipTroubleshooter: %s has had problems but support alert recently issued, no need for "
                          "another one",
                          masked.c_str());
        return false;
    }
    if (now - it->second.seen > quietUs) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                          "GzipTroubleshooter: %s has had problems but they haven't reoccurred for a while, no "
                          "troubleshooting",
                          masked.c_str());
        entries_.erase(it);
        return false;
    }
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "GzipTroubleshooter: %s has known problems, troubleshooting activated!",
                      masked.c_str());
    return true;
}

void GzipTroubleshooter::recordProblem(const util::Url& url, bool reported) {
    const int64_t now = clock_();
    util::LockGuard guard(mutex_);
    // A new path starts with reported at 0, the epoch, which counts as an alert long past, so it
    // qualifies for troubleshooting at once. For a known path, a problem without an alert leaves
    // the earlier alert time as it was.
    Entry& entry = entries_[url.getPath()];
    entry.seen = now;
    if (reported) entry.reported = now;
}

std::string GzipTroubleshooter::toString() {
    const int64_t now = clock_();
    std::string text = "GzipTroubleshooter[";
    util::LockGuard guard(mutex_);
    for (const auto& entry : entries_) {
        // Times print relative to now, so the past is negative: a problem seen 5 seconds ago shows
        // as -5000000.
        text += entry.first + " => seenUs:" + std::to_string(entry.second.seen - now) +
                "/reportedUs:" + std::to_string(entry.second.reported - now) + ",";
    }
    return text + "]";
}

bool GzipTroubleshooter::tryAcquireWarning(std::string& note) {
    util::LockGuard guard(throttleMutex_);
    // A refused call leaves note unchanged.
    if (!throttle_.tryAcquireAt(clock_())) return false;
    note = throttle_.getSuppressionNote();
    return true;
}

void GzipTroubleshooter::fileAlert(const std::string& summary, const std::string& gzipLog) {
    // The builder takes the registry by dereferencing it, so without one no alert is filed and the
    // call returns silently.
    if (context_.flagRegistry == nullptr) return;
    agent::supportalert::SupportAlertBuilder builder(
        context_.supportAlertsDirectory, "confusingTraffic:", context_.standalone, context_.agentName,
        context_.installerVersion, *context_.flagRegistry, context_.log, clock_);
    builder.addSummaryEntry(summary);
    builder.addArtifact("gzip.log", gzipLog);
    builder.store();
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
