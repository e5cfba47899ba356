/*
 * Converts ticks of the local time provider to cluster milliseconds through one base pair of tick
 * and time. createClusterTimeRequest notes the sending tick, and handleClusterTimeResponse uses it
 * to estimate when the cluster read its clock and replaces the base if the old one is too far off.
 * getTimeMillis projects from that base and remembers the highest answer, so a base that moves
 * back does not make later ticks read earlier. A spin lock guards the container and the highest
 * answer, while request tick and last logged difference are atomics.
 */
#include "agent/ClusterTimeProvider.h"

#include <apr_time.h>

#include <cinttypes>
#include <cstdlib>
#include <limits>
#include <string>

#include "agent/IClusterTimeContainer.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/FlagRegistry.h"
#include "util/FormatString.h"
#include "util/IRuntime.h"
#include "util/ITimeProvider.h"
#include "util/IllegalStateException.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"
#include "util/stacktrace/StackTrace.h"

namespace agent {

namespace {

const char NOT_AVAILABLE[] = "Cluster time is not available yet.";

using ClusterTimeRequestMessage = communication::Message<Protocols__Messages__Shared__ClusterTimeRequest,
                                                         protocols__messages__shared__cluster_time_request__init>;

}  // namespace

ClusterTimeProvider::ClusterTimeProvider(util::IRuntime* runtime, const AvailableCallback& onAvailable,
                                         std::unique_ptr<IClusterTimeContainer> container)
    : runtime_(util::detail::requireNotNull(runtime)),
      onAvailable_(onAvailable),
      container_(std::move(container)),
      lastLoggedDifference_(std::numeric_limits<int64_t>::max()),
      highestTime_(std::numeric_limits<int64_t>::min()),
      highestTick_(std::numeric_limits<int64_t>::min()) {
    util::detail::requireNotNull(container_.get());
}

ClusterTimeProvider::~ClusterTimeProvider() = default;

int64_t ClusterTimeProvider::currentTick() {
    util::ITimeProvider* provider = runtime_->getTimeProvider();
    // Without a time provider ticks and conversions are both 0, so a projection yields the base
    // time itself.
    return provider != nullptr ? static_cast<int64_t>(provider->getTicks()) : 0;
}

int64_t ClusterTimeProvider::ticksToMillis(int64_t ticks) {
    util::ITimeProvider* provider = runtime_->getTimeProvider();
    return provider != nullptr ? provider->ticksToMillis(ticks) : 0;
}

// The resolution stays one millisecond: 1234 ms becomes 1234000.
int64_t ClusterTimeProvider::getTimeMicros() { return getTimeMillis() * 1000; }

int64_t ClusterTimeProvider::getTimeMillis() { return getTimeMillis(currentTick()); }

int64_t ClusterTimeProvider::getTimeMillis(int64_t tick) {
    int64_t result;
    {
        util::LockGuard guard(lock_);
        // There is nothing to project from before the first base is set; callers that may come
        // this early can ask hasClusterTime first.
        if (!container_->isAvailable()) {
            std::string trace;
            static_cast<void>(util::stacktrace::getCurrentStackTrace(trace, "  at ", false, false, 0, 256));
            KESTROVA_LOGF(runtime_->getLog(), util::Log::LOG_SEVERE, "%s\n%s", NOT_AVAILABLE, trace.c_str());
            KESTROVA_THROW(util::IllegalStateException, NOT_AVAILABLE);
        }
        if (tick < highestTick_) {
            // An earlier moment than the one last answered.
            result = highestTime_ + ticksToMillis(tick - highestTick_);
        } else {
            apr_int64_t baseTick;
            apr_int64_t baseMillis;
            container_->get(baseTick, baseMillis);
            const int64_t projected = baseMillis + ticksToMillis(tick - baseTick);
            // If a new base projects tick 1100 to 4950 after 5000 was answered, 5000 is returned
            // again, and time stands still until the projection passes it.
            if (projected > highestTime_) {
                highestTime_ = projected;
                highestTick_ = tick;
            }
            result = highestTime_;
        }
    }
    return result;
}

bool ClusterTimeProvider::hasClusterTime() {
    util::LockGuard guard(lock_);
    return container_->isAvailable();
}

Protocols__Messages__Shared__ClusterTimeRequest* ClusterTimeProvider::createClusterTimeRequest(
    communication::MessageAllocator& allocator) {
    // Only one tick is kept, so the round-trip arithmetic holds when the response answers the
    // newest request.
    requestTick_.store(currentTick());
    return ClusterTimeRequestMessage::create(allocator).get();
}

void ClusterTimeProvider::handleClusterTimeResponse(const communication::BaseMessageContext& context) {
    const auto* response = reinterpret_cast<const Protocols__Messages__Shared__ClusterTimeResponse*>(context.message);
    const int64_t requestTick = requestTick_.load();
    const int64_t now = currentTick();
    // Assumes the cluster read its clock halfway through the round trip: sent at 1000 and received
    // at 1040 gives 1020.
    const int64_t middle = requestTick + (now - requestTick) / 2;
    const int64_t cluster = response->clustertime;
    const int64_t local = apr_time_now() / 1000;
    // Asked here, not at construction: the agent builds the provider before
    // its flag registry can be reached through it.
    const bool debug = runtime_->getFlagRegistry().getBoolFlag("debugClusterTimeNative", false)->get();
    util::Log* log = runtime_->getLog();

    bool wasAvailable;
    apr_int64_t baseTick = 0;
    apr_int64_t baseMillis = 0;
    {
        // Only the copy of the base is made under the spin lock; projecting and logging follow
        // after its release.
        util::LockGuard guard(lock_);
        wasAvailable = container_->isAvailable();
        if (wasAvailable) container_->get(baseTick, baseMillis);
    }
    if (wasAvailable) {
        const int64_t projected = baseMillis + ticksToMillis(middle - baseTick);
        const int64_t offset = projected - cluster;
        const int64_t duration = ticksToMillis(now - requestTick);
        // The true moment may lie anywhere in the round trip, so an error of up to half of it,
        // rounded up, proves nothing. With a duration of 40 ms an offset of 20 keeps the old base
        // and 21 replaces it; 41 ms would still allow 21.
        if (std::llabs(offset) <= (duration + 1) / 2) {
            if (debug) {
                KESTROVA_LOGF(log, util::Log::LOG_DEBUG,
                              "Cluster time still within confidence interval: projected=%" PRId64 " cluster=%" PRId64
                              " offset=%" PRId64 " duration=%" PRId64 " response=%" PRId64,
                              projected, cluster, offset, duration, context.timestamp);
                logTimeComparison(util::Log::LOG_DEBUG, local, cluster);
            }
            return;
        }
        if (debug) {
            KESTROVA_LOGF(log, util::Log::LOG_DEBUG,
                          "Cluster time going %s: projected=%" PRId64 " cluster=%" PRId64 " offset=%" PRId64
                          " duration=%" PRId64 " response=%" PRId64,
                          offset >= 1 ? "backwards" : "forwards", projected, cluster, offset, duration,
                          context.timestamp);
        }
    }
    {
        util::LockGuard guard(lock_);
        container_->set(middle, cluster);
    }
    // Runs after the base is set and the lock released, so the callback can read the clock. It is
    // not run when the container already held a base.
    if (!wasAvailable && onAvailable_) onAvailable_();

    const int64_t difference = cluster - local;
    const int64_t lastLogged = lastLoggedDifference_.load();
    // The maximum marks that nothing was logged yet and must be tested first, because subtracting
    // it from a negative difference can overflow. After 250 was logged, 350 stays below info level
    // and 351 is logged again.
    if (lastLogged == std::numeric_limits<int64_t>::max() ||
        std::llabs(difference - lastLogged) > COMPARISON_CHANGE_MILLIS) {
        logTimeComparison(util::Log::LOG_INFO, local, cluster);
        lastLoggedDifference_.store(difference);
    } else if (debug) {
        logTimeComparison(util::Log::LOG_DEBUG, local, cluster);
    }
}

void ClusterTimeProvider::logTimeComparison(int level, int64_t localMillis, int64_t clusterMillis) {
    util::Log* log = runtime_->getLog();
    // Checked up front to spare formatting two times for a line that would be dropped.
    if (log == nullptr || !log->isEnabled(level)) return;
    const std::string localText = util::formatUtcTime(localMillis * 1000, 1, true);
    const std::string clusterText = util::formatUtcTime(clusterMillis * 1000, 1, true);
    log->logf(level, "Local time is %s, Cluster time is %s (%+" PRId64 "ms)", localText.c_str(), clusterText.c_str(),
              localMillis - clusterMillis);
}

}  // namespace agent
