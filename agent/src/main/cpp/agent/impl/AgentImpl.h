// The private state of agent::Agent: everything the agent keeps (pool, flags,
// log, modules, agent state, cluster time, cluster runtime info container,
// configuration, dispatcher, process-group id block, task executor, listener
// registries) and the initial set-up exchange with the server. Created by the
// agent constructor and deleted by its destructor, on the host's thread; the
// getters serve any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/AbstractCachedStrings.h"
#include "agent/AgentSettings.h"
#include "agent/ClusterRuntimeInfo.h"
#include "agent/impl/ListenerRegistry.h"
#include "processgroupid/OwnedResult.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "util/AprPool.h"
#include "util/AtomicReadWriteLock.h"
#include "util/CharsetHelper.h"
#include "util/FlagRegistry.h"
#include "util/PublishedPointer.h"
#include "util/SpinLock.h"
#include "util/TaskExecutor.h"
#include "util/Version.h"

struct Protocols__Messages__Configuration__AgentState;
struct Protocols__Messages__Identification;
struct Protocols__Messages__IdentificationRequest;
struct Protocols__Messages__Shared__ClusterRuntimeInfoRequest;
struct Protocols__Messages__Shared__PingResponse;

namespace util {
class AgentLog;
class OsApi;
class Properties;
class TimeProvider;
namespace consumption {
class Handler;
}
}  // namespace util

namespace technology {
namespace shared {
class Environment;
}
}  // namespace technology

namespace agent {

class Agent;
class AgentStateHandler;
class ClusterTimeProvider;
class Configuration;
class IAgentState;
class IClusterRuntimeInfoContainer;

namespace communication {
class BaseMessageContext;
class Dispatcher;
class MessageAllocator;
class PeriodicMessageCenter;
}  // namespace communication

namespace module {
class AgentSuspensionDetection;
class FileUpload;
class Module;
class SelfMonitoring;
class SubAgentRegistry;
}  // namespace module

namespace configuration {
class ConfigFromServer;
}

namespace impl {

// A new forkable log when forkable, else a new agent log; the caller owns it.
std::unique_ptr<util::AgentLog> createAgentLog(apr_pool_t* pool, bool forkable);
// The process-group library's log callbacks; context is the private state.
// Library levels 1 to 3 map to severe, warning and info, 4 to debug (only with
// the flag "debugProcessGroupIdNative"), 5 and above to severe.
bool isProcessGroupIdLogEnabled(int level, void* context);
void logProcessGroupIdMessage(int level, const char* text, void* context);
// The agent id: the start time's low 32 bits, XOR the process id with its
// bits reversed, XOR the text hash (h * 31 + byte) of the host name followed
// by the pid namespace link's target.
std::uint32_t computeAgentId(std::int64_t startTimeMillis, std::int32_t processId, const std::string& hostName,
                             const std::string& pidNamespace);
// 0 for an empty text, else the four big-endian words of its MD5 digest XORed.
std::uint32_t computeTenantId(const std::string& tenantUUID);
// The text with every byte of 0x80 or above replaced by '?'.
std::string replaceNonAscii(std::string text);
// The target of /proc/self/ns/pid; empty when unreadable or longer than 30 bytes.
std::string readPidNamespace();

class AgentImpl : private boost::noncopyable {
public:
    typedef ListenerRegistry<void(const std::vector<std::int32_t>&, std::int32_t)> ClusterRuntimeInfoListeners;
    typedef ListenerRegistry<void(ClusterTimeProvider&)> ClusterTimeListeners;

    // Called by the agent constructor only, after the libcurl initialisation.
    AgentImpl(const char* name, std::int32_t agentType, Agent& agent, const AgentSettings& settings);
    ~AgentImpl();

    // The dispatcher's on-started callback: the cluster time request, then the
    // initial set-up request; reports the outcome to the agent's
    // onInitialSetupDone. Never throws.
    void doInitialSetup(communication::Dispatcher& dispatcher, std::int32_t status,
                        const std::string& lastError);
    // A new, empty PingResponse. Throws OutOfMessageBuffersException.
    Protocols__Messages__Shared__PingResponse* handlePing(const communication::BaseMessageContext& request,
                                                          communication::MessageAllocator& allocator);
    // A new AgentState event filled by the agent. Throws
    // util::AssertionErrorException without an agent state, OutOfMessageBuffersException.
    Protocols__Messages__Configuration__AgentState* createAgentStateEvent(communication::MessageAllocator& allocator);
    // The cluster time provider's callback when cluster time first becomes known.
    void onClusterTimeAvailable();
    // Installs the process-group library's log callbacks, then fills the block
    // (from the in-process store or computed) or zeroes it.
    void computeProcessGroupId();
    // The log file, levels, console stream and log aging from the
    // configuration; flushes the lines buffered since construction. Returns
    // the log file set-up's APR status, APR_EGENERAL without a configuration
    // or agent name. Called once by set-up.
    int setUpLogAging();
    // The high-resolution clock choice (option "hirestimer") and the TSC
    // calibration switch. Requires: the time provider exists.
    void setUpTimeSource();
    // The technology name of the agent type ("nodejs" for 11).
    const char* getAgentTechnologyName() const;
    // A ClusterRuntimeInfoResponse (periodic or in the initial set-up): a new
    // revision (up or down) is written to the cache file (not by the OS
    // agent) and applied; the known revision changes nothing. Throws what
    // writing the file throws; the update is then not applied.
    void handleClusterRuntimeInfoResponse(const communication::BaseMessageContext& response);
    // Applies a record and keeps it (moved from): the container's ids and
    // cluster id, the listeners, the dispatcher's server URL groups (the
    // collectors by priority) and the agent's hook, all under the cluster
    // runtime info lock.
    void updateClusterRuntimeInfo(ClusterRuntimeInfo&& info);
    // A copy of the collectors that accept memory dumps, by collector id.
    ClusterRuntimeInfo::DumpCollectorMap getDumpSupportingCollectors();
    // A ClusterRuntimeInfoRequest for the revision known (0: none yet).
    Protocols__Messages__Shared__ClusterRuntimeInfoRequest* createClusterRuntimeInfoRequest(
        communication::MessageAllocator& allocator);
    // Stores the common agent properties (processors, OS, memory, start,
    // host, user, container, addresses, command line). Requires: the
    // property map and the time provider exist (AssertionErrorException).
    void initCommonAgentProperties();
    // The request handler for IdentificationRequest: this agent's
    // Identification for its own id, the sub-agent registry's answer (null
    // for an unknown id) for any other. Throws util::IllegalArgumentException
    // "request.target().isAgent()" for a request not addressed to an agent.
    Protocols__Messages__Identification* handleIdentification(const communication::BaseMessageContext& request,
                                                              communication::MessageAllocator& allocator);
    // After a suspension of at least 5000 ms on AWS Lambda: enqueues the
    // Identification to all servers. Exceptions reach the caller.
    void sendIdentificationUpdate(std::int64_t durationMillis);
    util::Properties* getAgentProperties() { return agentProperties_.get(); }
    Agent* getAgent();

    ClusterRuntimeInfoListeners& getClusterRuntimeInfoListeners() { return clusterRuntimeInfoListeners_; }
    ClusterTimeListeners& getClusterTimeListeners() { return clusterTimeListeners_; }
    bool isInitialized() const { return initialized_.load(); }
    bool isSetUpDone() const { return setUpDone_; }
    bool isForkedChild() const { return forkedChild_; }
    // The module list without its lock: in a forked child the lock word may
    // have been held by a thread of the parent at the fork, and the child
    // has no other thread.
    const std::vector<module::Module*>& modulesOfForkedChild() const KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        return modules_;
    }

private:
    friend class agent::Agent;
    friend bool isProcessGroupIdLogEnabled(int level, void* context);
    friend void logProcessGroupIdMessage(int level, const char* text, void* context);

    // "[ a ][ b, c ]": each interface's addresses between brackets.
    std::string describeHostAddresses();
    void initialClusterTimeRequest(communication::Dispatcher& dispatcher);
    void initialSetupRequest(communication::Dispatcher& dispatcher);
    // Enqueues an Identification to all servers. Throws what building or queueing throws.
    void sendIdentification(communication::Dispatcher& dispatcher);
    std::uint64_t millisSince(std::uint64_t startTick);
    std::uint64_t currentTick();

    Agent& agent_;
    util::AprPool pool_;
    AgentSettings settings_;
    util::FlagRegistry flagRegistry_;
    std::unique_ptr<util::AgentLog> log_;
    std::atomic<std::uint32_t> agentId_{0};
    std::atomic<std::int32_t> processId_{-1};
    std::string name_;
    std::int32_t agentType_;
    std::int64_t startTimeMillis_;
    std::atomic<bool> initialized_{false};
    // No server answered the initial set-up; never reset.
    std::atomic<bool> startedWithoutServer_{false};
    std::unique_ptr<IAgentState> agentState_;
    bool computeProcessGroupIdWanted_;
    std::vector<module::Module*> modules_ KESTROVA_GUARDED_BY(moduleLock_);
    std::unique_ptr<module::AgentSuspensionDetection> suspensionDetection_;
    std::unique_ptr<module::SelfMonitoring> selfMonitoring_;
    std::unique_ptr<module::Module> fileProvider_;
    std::unique_ptr<module::FileUpload> fileUpload_;
    std::unique_ptr<module::Module> supportArchiveUpload_;
    std::unique_ptr<module::SubAgentRegistry> subAgentRegistry_;
    std::unique_ptr<module::Module> selfMonitoringMetrics_;
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
    boost::shared_ptr<util::OsApi> osApi_;
    std::unique_ptr<AbstractCachedStrings> stringCache_;
    util::PublishedPointer<communication::PeriodicMessageCenter> periodicMessageCenter_;
    util::PublishedPointer<communication::Dispatcher> dispatcher_;
    // The process that ran initialize (and so the agent's threads); 0 before.
    std::atomic<std::int32_t> initializeProcessId_{0};
    std::unique_ptr<ClusterTimeProvider> clusterTimeProvider_;
    util::CharsetHelper charsetHelper_;
    std::atomic<std::uint16_t> codePage_{0};
    std::unique_ptr<IClusterRuntimeInfoContainer> clusterRuntimeInfoContainer_;
    util::AtomicReadWriteLock moduleLock_;
    std::unique_ptr<Configuration> configuration_;
    std::string tenant_;
    std::uint32_t tenantId_ = 0;
    std::string tenantUUID_;
    std::unique_ptr<util::Properties> agentProperties_;
    // Created by the first getEnvironment.
    std::once_flag environmentOnce_;
    std::unique_ptr<technology::shared::Environment> environment_;
    util::PublishedPointer<util::TimeProvider> timeProvider_;
    processgroupid::OwnedResult processGroupIdData_;
    std::uint32_t injectionMode_ = 0;
    ClusterRuntimeInfoListeners clusterRuntimeInfoListeners_;
    // Serialises the updates of the cluster runtime info, hooks included.
    util::SpinLock clusterRuntimeInfoLock_;
    ClusterRuntimeInfo clusterRuntimeInfo_ KESTROVA_GUARDED_BY(clusterRuntimeInfoLock_);
    ClusterTimeListeners clusterTimeListeners_;
    util::Version installerVersion_;
    bool setUpDone_ = false;
    std::string processGroupConfigurationDirectory_;
    util::TaskExecutor taskExecutor_;
    bool configurationRequestInInitialSetup_ = true;
    std::unique_ptr<configuration::ConfigFromServer> configFromServer_;
    bool forkedChild_ = false;
    std::unique_ptr<AgentStateHandler> agentStateHandler_;
};

}  // namespace impl
}  // namespace agent
