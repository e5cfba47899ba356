// Remembers, per URL path, when a gzip problem was last seen and when a
// support alert for it was last filed, so that only responses to paths with
// known problems keep a gzip log and at most one alert per path is filed per
// 48 hours. One per web agent context, shared by its requests: any thread.
#pragma once

#include <apr_time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "agent/SupportAlertContext.h"
#include "util/AprPool.h"
#include "util/LogThrottle.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace util {
class Url;
}

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class GzipTroubleshooter {
public:
    using Clock = apr_time_t (*)();

    // The log (may be null) and the context's pointers are not owned and must
    // outlive the troubleshooter; the clock gives microseconds since the epoch.
    GzipTroubleshooter(ConditionalLog* log, const agent::SupportAlertContext& context, Clock clock = &apr_time_now);
    GzipTroubleshooter(const GzipTroubleshooter&) = delete;
    GzipTroubleshooter& operator=(const GzipTroubleshooter&) = delete;

    // Whether a response to the URL keeps a gzip log: its path had a problem
    // within 24 hours and no alert within 48 hours.
    bool shouldTroubleshoot(const util::Url& url) KESTROVA_EXCLUDES(mutex_);
    // Notes a problem on the URL's path now; reported: an alert was filed.
    void recordProblem(const util::Url& url, bool reported) KESTROVA_EXCLUDES(mutex_);
    // Forgets paths quiet for 24 hours and without an alert for 48 hours; at
    // most every 30 minutes.
    void prune() KESTROVA_EXCLUDES(mutex_);
    // "GzipTroubleshooter[<path> => seenUs:<-age>/reportedUs:<-age>,...]".
    std::string toString() KESTROVA_EXCLUDES(mutex_);

    // Whether a warning may be logged now (one per hour); note receives the
    // text to add to it.
    bool tryAcquireWarning(std::string& note) KESTROVA_EXCLUDES(throttleMutex_);
    // Files the support alert "confusingTraffic:" with the summary text and
    // the gzip log as "gzip.log". Throws what the alert builder throws.
    void fileAlert(const std::string& summary, const std::string& gzipLog);

    ConditionalLog* getLog() const { return log_; }

private:
    struct Entry {
        int64_t seen = 0;
        int64_t reported = 0;
    };

    ConditionalLog* log_;
    agent::SupportAlertContext context_;
    Clock clock_;
    util::AprPool pool_;
    util::Mutex mutex_;
    std::map<std::string, Entry> entries_ KESTROVA_GUARDED_BY(mutex_);
    std::atomic<int64_t> lastPrune_{0};
    util::Mutex throttleMutex_;
    util::LogThrottle throttle_ KESTROVA_GUARDED_BY(throttleMutex_);
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
