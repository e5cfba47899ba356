// What the agent knows of the cluster it reports to: the cluster time and the
// cluster runtime information (servers, cluster id, collectors) with its cache
// file and listeners. Owned by the agent's private state, built and torn down
// on the host's thread; updates come from the dispatcher's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/ClusterRuntimeInfo.h"
#include "agent/impl/ListenerRegistry.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

struct Protocols__Messages__Shared__ClusterRuntimeInfoRequest;

namespace agent {

class Agent;
struct AgentSettings;
class ClusterTimeProvider;
class IClusterRuntimeInfoContainer;

namespace communication {
class BaseMessageContext;
class MessageAllocator;
}  // namespace communication

namespace impl {

class AgentImpl;

class ClusterInfo : private boost::noncopyable {
public:
    typedef ListenerRegistry<void(const std::vector<std::int32_t>&, std::int32_t)> ClusterRuntimeInfoListeners;
    typedef ListenerRegistry<void(ClusterTimeProvider&)> ClusterTimeListeners;

    // The agent's onSensorConfigurationUpdated listens from the start. Reaches
    // the server session through impl only after construction.
    ClusterInfo(Agent& agent, AgentImpl& impl, const AgentSettings& settings);
    ~ClusterInfo();

    // Null once released.
    ClusterTimeProvider* getClusterTimeProvider() const { return clusterTimeProvider_.get(); }
    ClusterTimeListeners& getClusterTimeListeners() { return clusterTimeListeners_; }
    // Null once released.
    IClusterRuntimeInfoContainer* getClusterRuntimeInfoContainer() const { return clusterRuntimeInfoContainer_.get(); }
    ClusterRuntimeInfoListeners& getClusterRuntimeInfoListeners() { return clusterRuntimeInfoListeners_; }

    // Applies the process group's cache file, if any (not in the OS agent); a
    // missing or broken one is an info line.
    void loadFromCacheFile();
    // A ClusterRuntimeInfoResponse (periodic or in the initial set-up): a new
    // revision (up or down) is written to the cache file (not by the OS
    // agent) and applied; the known revision changes nothing. Throws what
    // writing the file throws; the update is then not applied.
    void handleClusterRuntimeInfoResponse(const communication::BaseMessageContext& response)
        KESTROVA_EXCLUDES(clusterRuntimeInfoLock_);
    // Applies a record and keeps it (moved from): the container's ids and
    // cluster id, the listeners, the dispatcher's server URL groups (the
    // collectors by priority) and the agent's hook, all under the cluster
    // runtime info lock.
    void updateClusterRuntimeInfo(ClusterRuntimeInfo&& info) KESTROVA_EXCLUDES(clusterRuntimeInfoLock_);
    // Gives the new dispatcher the collectors known so far (those of the cache
    // file), so that the first connection may use them.
    void useCachedCollectors() KESTROVA_EXCLUDES(clusterRuntimeInfoLock_);
    // A copy of the collectors that accept memory dumps, by collector id.
    ClusterRuntimeInfo::DumpCollectorMap getDumpSupportingCollectors() KESTROVA_EXCLUDES(clusterRuntimeInfoLock_);
    // A ClusterRuntimeInfoRequest for the revision known (0: none yet).
    Protocols__Messages__Shared__ClusterRuntimeInfoRequest* createClusterRuntimeInfoRequest(
        communication::MessageAllocator& allocator) KESTROVA_EXCLUDES(clusterRuntimeInfoLock_);

    // Tear-down steps the private state's destructor orders among its others.
    // Removes the agent's listener and deletes the container.
    void releaseRuntimeInfo();
    // Deletes the cluster time provider after taking it out of the log, or
    // (keep) leaves it until exit for the copies that still point at it.
    void releaseClusterTime(bool keep);

private:
    // The cluster time provider's callback when cluster time first becomes known.
    void onClusterTimeAvailable();
    void logUpdate(const ClusterRuntimeInfo& info, std::int32_t clusterId);

    Agent& agent_;
    AgentImpl& impl_;
    std::unique_ptr<ClusterTimeProvider> clusterTimeProvider_;
    ClusterTimeListeners clusterTimeListeners_;
    std::unique_ptr<IClusterRuntimeInfoContainer> clusterRuntimeInfoContainer_;
    ClusterRuntimeInfoListeners clusterRuntimeInfoListeners_;
    // Serialises the updates, the hooks they call included.
    util::SpinLock clusterRuntimeInfoLock_;
    ClusterRuntimeInfo clusterRuntimeInfo_ KESTROVA_GUARDED_BY(clusterRuntimeInfoLock_);
};

}  // namespace impl
}  // namespace agent
