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
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/AgentSettings.h"
#include "agent/impl/ListenerRegistry.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "util/AprPool.h"
#include "util/AtomicReadWriteLock.h"
#include "agent/AbstractCachedStrings.h"
#include "util/FlagRegistry.h"
#include "util/TaskExecutor.h"
#include "util/Version.h"

struct Protocols__Messages__Configuration__AgentState;
struct Protocols__Messages__Identification;
struct Protocols__Messages__Shared__ClusterRuntimeInfoRequest;
struct Protocols__Messages__Shared__PingResponse;

namespace util {
class AgentLog;
class OsApi;
class TimeProvider;
namespace consumption {
class Handler;
}
}  // namespace util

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
}  // namespace communication

namespace module {
class Module;
}

namespace impl {

// A new forkable log when forkable, else a new agent log; the caller owns it.
std::unique_ptr<util::AgentLog> createAgentLog(apr_pool_t* pool, bool forkable);
// The process-group library's log callbacks; context is the private state.
// Library levels 1 to 3 map to severe, warning and info, 4 to debug (only with
// the flag "debugProcessGroupIdNative"), 5 and above to severe.
bool isProcessGroupIdLogEnabled(int level, void* context);
void logProcessGroupIdMessage(int level, const char* text, void* context);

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
    // A ClusterRuntimeInfoRequest for the revision known (0: none yet).
    Protocols__Messages__Shared__ClusterRuntimeInfoRequest* createClusterRuntimeInfoRequest(
        communication::MessageAllocator& allocator);
    // Stands in for the identification message factory: agent type, process
    // id and start time.
    Protocols__Messages__Identification* buildIdentification(communication::MessageAllocator& allocator);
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

    void initialClusterTimeRequest(communication::Dispatcher& dispatcher);
    void initialSetupRequest(communication::Dispatcher& dispatcher);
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
    std::unique_ptr<IAgentState> agentState_;
    bool computeProcessGroupIdWanted_;
    std::vector<module::Module*> modules_ KESTROVA_GUARDED_BY(moduleLock_);
    std::unique_ptr<module::Module> suspensionDetection_;
    std::unique_ptr<module::Module> selfMonitoring_;
    std::unique_ptr<module::Module> fileProvider_;
    std::unique_ptr<module::Module> fileUpload_;
    std::unique_ptr<module::Module> supportArchiveUpload_;
    std::unique_ptr<module::Module> subAgentRegistry_;
    std::unique_ptr<module::Module> selfMonitoringMetrics_;
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
    boost::shared_ptr<util::OsApi> osApi_;
    std::unique_ptr<AbstractCachedStrings> stringCache_;
    std::unique_ptr<communication::Dispatcher> dispatcher_;
    // The process that ran initialize (and so the agent's threads); 0 before.
    std::atomic<std::int32_t> initializeProcessId_{0};
    std::atomic<communication::Dispatcher*> dispatcherView_{nullptr};
    std::unique_ptr<ClusterTimeProvider> clusterTimeProvider_;
    std::atomic<std::uint16_t> codePage_{0};
    std::unique_ptr<IClusterRuntimeInfoContainer> clusterRuntimeInfoContainer_;
    util::AtomicReadWriteLock moduleLock_;
    std::unique_ptr<Configuration> configuration_;
    std::string tenant_;
    std::uint32_t tenantId_ = 0;
    std::string tenantUUID_;
    std::unique_ptr<util::TimeProvider> timeProvider_;
    std::atomic<util::TimeProvider*> timeProviderView_{nullptr};
    processgroupid::ProcessGroupIdResult processGroupIdData_;
    std::uint32_t injectionMode_ = 0;
    ClusterRuntimeInfoListeners clusterRuntimeInfoListeners_;
    ClusterTimeListeners clusterTimeListeners_;
    util::Version installerVersion_;
    bool setUpDone_ = false;
    util::TaskExecutor taskExecutor_;
    bool configurationRequestInInitialSetup_ = true;
    bool forkedChild_ = false;
    std::unique_ptr<AgentStateHandler> agentStateHandler_;
};

}  // namespace impl
}  // namespace agent
