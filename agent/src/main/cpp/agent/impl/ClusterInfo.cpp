/*
 * Holds what the agent knows about its cluster and passes changes on. Runtime info arrives from
 * the cache file or in a server response, and both paths end in updateClusterRuntimeInfo, which
 * informs the container, the listeners, the dispatcher and the agent before it stores the info.
 * Requests carry the stored revision, and a response with that same revision is dropped. Once
 * cluster time is available, the log uses the time provider owned here as its clock, which ties
 * the release of the two together.
 */
#include "agent/impl/ClusterInfo.h"

#include <sstream>
#include <string>
#include <utility>

#include "agent/Agent.h"
#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/IClusterTimeContainer.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ServerSession.h"
#include "agent/supportalert/CollectorMap.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/AgentLog.h"
#include "util/KeepUntilExit.h"
#include "util/LockGuard.h"
#include "util/Preconditions.h"

namespace agent {
namespace impl {

namespace {

using ClusterRuntimeInfoRequestMessage =
    communication::Message<Protocols__Messages__Shared__ClusterRuntimeInfoRequest,
                           protocols__messages__shared__cluster_runtime_info_request__init>;

}  // namespace

// Runs while impl is still being built, so impl is only stored. The agent's address serves as the
// listener key, by which releaseRuntimeInfo removes the entry again.
ClusterInfo::ClusterInfo(Agent& agent, AgentImpl& impl, const AgentSettings& settings)
    : agent_(agent),
      impl_(impl),
      clusterTimeProvider_(std::make_unique<ClusterTimeProvider>(
          &agent, [this] { onClusterTimeAvailable(); }, settings.createClusterTimeContainer())),
      clusterRuntimeInfoContainer_(settings.createClusterRuntimeInfoContainer()) {
    // The registry is new: the key cannot be present yet.
    static_cast<void>(clusterRuntimeInfoListeners_.insert(
        &agent_, [this](const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) {
            agent_.onSensorConfigurationUpdated(serverIds, clusterId);
        }));
}

ClusterInfo::~ClusterInfo() = default;

void ClusterInfo::onClusterTimeAvailable() {
    util::AgentLog* log = impl_.getLog();
    // Logged before the switch, so this line still carries the time of the previous clock.
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "Logging in cluster time from now on");
    log->setClockProvider(clusterTimeProvider_.get());
    communication::PeriodicMessageCenter* center = impl_.getServerSession().getPeriodicMessageCenter();
    // The center may not exist at this point; the timer is then not started from here.
    if (center != nullptr) center->startSyncEventTimer();
    clusterTimeListeners_.notify(*clusterTimeProvider_);
}

void ClusterInfo::loadFromCacheFile() {
    // Agents of the OS type neither read this cache nor write it in
    // handleClusterRuntimeInfoResponse.
    if (agent_.getAgentType() == AGENT_TYPE_OS) return;
    util::AgentLog* log = agent_.getLog();
    try {
        const std::string directory = agent_.getProcessGroupConfigurationDir();
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Loading cluster runtime info from %s",
                      ClusterRuntimeInfo::getFilePath(directory).c_str());
        updateClusterRuntimeInfo(ClusterRuntimeInfo::loadFromFile(directory));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "No on-disk cache of cluster runtime info found: %s",
                      Agent::getExceptionMessage(error).c_str());
    }
}

void ClusterInfo::handleClusterRuntimeInfoResponse(const communication::BaseMessageContext& response) {
    // The cast checks nothing but null: the caller must pass only contexts that hold this response
    // type.
    const auto* message = reinterpret_cast<const Protocols__Messages__Shared__ClusterRuntimeInfoResponse*>(
        util::detail::requireNotNull(response.message));
    ClusterRuntimeInfo info(*message);
    {
        // The lock covers the comparison alone, as the file is written without it and
        // updateClusterRuntimeInfo takes it itself. With revision 7 stored, an answer with 7 ends
        // here, while 8 goes on, and so does 6: only equality counts.
        util::LockGuard guard(clusterRuntimeInfoLock_);
        if (info.getRevision() == clusterRuntimeInfo_.getRevision()) return;
    }
    if (agent_.getAgentType() != AGENT_TYPE_OS) {
        // The cache only serves the next start: a group folder that cannot be
        // written (or is refused) keeps the answer out of it, not out of the agent.
        try {
            ClusterRuntimeInfo::storeToFile(agent_.getProcessGroupConfigurationDir(), *message);
        } catch (const std::exception& error) {
            KESTROVA_LOGF(impl_.getLog(), util::Log::LOG_INFO, "Unable to store cluster runtime info: %s",
                          Agent::getExceptionMessage(error).c_str());
        }
    }
    updateClusterRuntimeInfo(std::move(info));
}

void ClusterInfo::updateClusterRuntimeInfo(ClusterRuntimeInfo&& info) {
    util::LockGuard guard(clusterRuntimeInfoLock_);
    // The known ID survives an info that has none. With 0x10 known, an info without an ID keeps
    // 0x10, and one with 0x20 logs the warning and switches; from the unknown ID the switch is
    // silent.
    std::int32_t clusterId = clusterRuntimeInfoContainer_->getClusterId();
    if (info.hasClusterId()) {
        if (clusterId != IClusterRuntimeInfoContainer::UNKNOWN_CLUSTER_ID && clusterId != info.getClusterId()) {
            KESTROVA_LOGF(impl_.getLog(), util::Log::LOG_WARNING, "Changing cluster ID from 0x%08x to 0x%08x",
                          static_cast<unsigned>(clusterId), static_cast<unsigned>(info.getClusterId()));
        }
        clusterId = info.getClusterId();
    }
    clusterRuntimeInfoContainer_->update(info.getServerIds(), clusterId);
    // Listeners and the agent's hook get copies, so info stays whole for the steps below. They run
    // with the lock held, and a slow one delays everybody who waits for it.
    clusterRuntimeInfoListeners_.notify(std::vector<std::int32_t>(info.getServerIds()), clusterId);
    communication::Dispatcher* dispatcher = impl_.getServerSession().getDispatcher();
    // Without a dispatcher the collectors are only stored; useCachedCollectors hands them over
    // later.
    if (dispatcher != nullptr) dispatcher->setServerUrlGroups(info.getCollectors());
    agent_.onClusterRuntimeInfoUpdated(ClusterRuntimeInfo::CollectorMap(info.getCollectors()));
    if (impl_.getLog()->isEnabled(util::Log::LOG_INFO)) logUpdate(info, clusterId);
    // Moved last, because the steps above still read info. If one of them throws, the old revision
    // stays stored, and the same answer is processed again when it next arrives.
    clusterRuntimeInfo_ = std::move(info);
}

// Priority 1 with the groups a, b and c alone is written as collectors={(1, [[a, b], [c]])}. The
// separators start empty, so empty lists give just the brackets.
void ClusterInfo::logUpdate(const ClusterRuntimeInfo& info, std::int32_t clusterId) {
    std::ostringstream servers;
    servers << "servers=[";
    const char* separator = "";
    for (std::int32_t id : info.getServerIds()) {
        servers << separator << id;
        separator = ", ";
    }
    servers << ']';
    std::ostringstream collectors;
    collectors << "collectors={";
    separator = "";
    for (const auto& priority : info.getCollectors()) {
        collectors << separator << '(' << priority.first << ", [";
        const char* collectorSeparator = "";
        for (const std::vector<std::string>& urls : priority.second) {
            collectors << collectorSeparator << '[';
            const char* urlSeparator = "";
            for (const std::string& url : urls) {
                collectors << urlSeparator << url;
                urlSeparator = ", ";
            }
            collectors << ']';
            collectorSeparator = ", ";
        }
        collectors << "])";
        separator = ", ";
    }
    collectors << '}';
    std::ostringstream dumpCollectors;
    dumpCollectors << "dump supporting collectors=";
    supportalert::printCollectorMap(dumpCollectors, info.getDumpSupportingCollectors());
    impl_.getLog()->logf(util::Log::LOG_INFO,
                         "Cluster runtime info updated to revision %u (%s; %s; %s; clusterId=0x%08x)",
                         info.getRevision(), servers.str().c_str(), collectors.str().c_str(),
                         dumpCollectors.str().c_str(), static_cast<unsigned>(clusterId));
}

void ClusterInfo::useCachedCollectors() {
    util::LockGuard guard(clusterRuntimeInfoLock_);
    // Requires an existing dispatcher: unlike in updateClusterRuntimeInfo, the pointer is not
    // checked.
    impl_.getServerSession().getDispatcher()->setServerUrlGroups(clusterRuntimeInfo_.getCollectors());
}

ClusterRuntimeInfo::DumpCollectorMap ClusterInfo::getDumpSupportingCollectors() {
    util::LockGuard guard(clusterRuntimeInfoLock_);
    // The result is built under the lock, so the caller can read it while an update replaces the
    // original.
    return clusterRuntimeInfo_.getDumpSupportingCollectors();
}

Protocols__Messages__Shared__ClusterRuntimeInfoRequest* ClusterInfo::createClusterRuntimeInfoRequest(
    communication::MessageAllocator& allocator) {
    std::uint32_t revision;
    {
        // The lock is held just long enough to copy the revision; the message is built without it.
        util::LockGuard guard(clusterRuntimeInfoLock_);
        revision = clusterRuntimeInfo_.getRevision();
    }
    ClusterRuntimeInfoRequestMessage request = ClusterRuntimeInfoRequestMessage::create(allocator);
    request->revision = static_cast<std::int32_t>(revision);
    return request.get();
}

// No update may follow: updateClusterRuntimeInfo dereferences the container deleted here.
void ClusterInfo::releaseRuntimeInfo() {
    clusterRuntimeInfoListeners_.remove(&agent_);
    clusterRuntimeInfoContainer_.reset();
}

void ClusterInfo::releaseClusterTime(bool keep) {
    // When kept, the provider stays the log's clock, so it must live on with the log. Otherwise
    // the log is detached before the provider is deleted, which means that the log must still
    // exist when this is called.
    if (keep) {
        util::keepUntilExit(std::move(clusterTimeProvider_));
        return;
    }
    impl_.getLog()->resetClockProvider();
    clusterTimeProvider_.reset();
}

}  // namespace impl
}  // namespace agent
