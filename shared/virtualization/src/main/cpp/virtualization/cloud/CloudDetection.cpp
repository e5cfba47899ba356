/*
 * Starts one detection per cloud at the same time, then takes their results in starting order and
 * keeps the first with a known cloud type. On a processor or system that the detections do not
 * cover, it returns an empty result without starting any. Order decides, not speed: a quick later
 * result waits until the earlier detections have answered.
 */
#include "virtualization/cloud/CloudDetection.h"

#include <boost/shared_ptr.hpp>

#include "util/BaseException.h"
#include "util/DebugLog.h"
#include "util/async/Async.h"
#include "util/platform.h"

namespace virtualization {
namespace cloud {

namespace {

constexpr int32_t ARCHITECTURE_X86 = 1;
constexpr int32_t OS_TYPE_SOLARIS = 5;

// A null debugLog counts as debug off, so callers need no check of their own before logging.
bool debugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

void notDetected(const util::DebugLog* debugLog) {
    if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "Cloud detection: not detected");
}

}  // namespace

namespace detail {

CLOUD_DATA runDetections(const std::vector<std::function<CLOUD_DATA()>>& detections, const util::DebugLog* debugLog,
                         util::Log* log) {
    typedef boost::shared_ptr<util::detail::FutureImpl<CLOUD_DATA>> Future;
    CLOUD_DATA result;
    try {
        // Released (each joining its thread) before the call returns, on every path.
        std::vector<Future> futures;
        for (const auto& detection : detections) futures.push_back(util::async::run(detection));
        for (const Future& future : futures) {
            // If the first detection gives type 0 and the second type 1, the second is kept and
            // the third is not asked for its result. An exception raised here drops the later
            // results too.
            CLOUD_DATA data = future->get(-1);
            if (data.cloudType != CLOUD_TYPE_UNKNOWN) {
                result = std::move(data);
                break;
            }
        }
    } catch (const util::BaseException& e) {
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(util::Log::LOG_INFO, "get_cloud_data: %s", e.getMessage().c_str());
        }
        notDetected(debugLog);
        return CLOUD_DATA();
    }
    return result;
}

}  // namespace detail

CLOUD_DATA get_cloud_data(const util::DebugLog* debugLog, util::Log* log, bool hintBased, const CloudSources& sources) {
    if (util::platform::getArchitecture() != ARCHITECTURE_X86 || util::platform::getOsType() == OS_TYPE_SOLARIS) {
        notDetected(debugLog);
        return CLOUD_DATA();
    }
    if (debugOn(debugLog)) {
        debugLog->logf(util::Log::LOG_DEBUG, "Cloud detection: checking for Azure, EC2, Google Compute Engine");
    }
    // The lambdas refer to sources without copying it, which holds because runDetections returns
    // only after the threads have ended.
    return detail::runDetections(
        {
            [debugLog, &sources] { return azure::detectAzure(debugLog, sources.azure); },
            [debugLog, hintBased, &sources] { return ec2::detectEc2(debugLog, hintBased, sources.ec2); },
            [debugLog, log, &sources] { return gce::detectGce(debugLog, log, sources.gceBaseUrl); },
        },
        debugLog, log);
}

CLOUD_DATA detectCloud(const util::DebugLog* debugLog, util::Log* log, const util::FlagRegistry::BoolHandle& hintBased,
                       const CloudSources& sources) {
    return get_cloud_data(debugLog, log, hintBased && hintBased->get(), sources);
}

}  // namespace cloud
}  // namespace virtualization
