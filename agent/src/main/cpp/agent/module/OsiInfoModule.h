// The module of a standalone agent that reports the host (the OS instance) it
// runs on: it reads the OS facts, core counts and network interfaces once,
// starts the cloud, hypervisor and PaaS detections on threads of their own
// without waiting for them, and registers two periodic tasks: the
// OsiInformation message (with whatever detections have finished) and the
// process group's custom properties. The path agent creates and owns it.
// initialize runs on the agent's initialising thread; builds on the event
// timer thread and on the thread of a synchronous sub-path send, serialised by
// the module's mutex. Destroying the module waits for running detections.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/PeriodicCustomPropertiesTask.h"
#include "agent/module/Module.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"
#include "util/async/Future.h"
#include "util/osapi/CoreCountInfo.h"
#include "util/osapi/NetworkInterfaceData.h"
#include "virtualization/cloud/CloudData.h"
#include "virtualization/hypervisor/HypervisorDetection.h"
#include "virtualization/paas/PaasVendorDetection.h"

struct Topology__OsiInformation;

namespace util {
class DebugLog;
class Log;
}  // namespace util

namespace agent {

namespace customprops {
class CustomPropertiesMsgBuilder;
}

namespace module {

class OsiInfoModule : public Module {
public:
    // The process group instance as the message describes it.
    struct ProcessGroupInfo {
        // protocols.global.BITNESS: always 64-bit.
        std::int32_t bitness = 2;
        // protocols.global.ProcessType; 0 (UNKNOWN) when none applies.
        std::int32_t processType = 0;
        std::string instanceName;
        std::string groupName;
        std::string nodeName;
        // Items of the process-group data; none for an absent or empty text.
        std::optional<std::string> javaMainClass;
        std::optional<std::string> environmentId;
        std::optional<std::string> cloudFoundryAppName;
    };

    // The detections and platform facts the module asks; the defaults are the
    // real ones, tests put their own in. Each detection runs on a thread of
    // its own and may throw.
    struct Sources {
        std::function<virtualization::cloud::CLOUD_DATA(const util::DebugLog*, util::Log*,
                                                        const util::FlagRegistry::BoolHandle&)>
            cloud;
        std::function<virtualization::hypervisor::HYPERVISOR_DATA(const util::DebugLog*)> hypervisor;
        std::function<virtualization::paas::PAAS_VENDOR_DATA(const util::DebugLog*, util::Log*, bool)> paas;
        // 32 or 64; throws for a machine whose word width is not known.
        std::function<std::uint8_t()> osBits;

        Sources();
    };

    // customProperties: builds the message of the periodic task
    // "sendCustomPropertiesMsg"; empty: the id inputs of the agent's process
    // group (a builder of the module's own, made by initialize).
    OsiInfoModule(const processgroupid::ProcessGroupIdResult& processGroupData,
                  CustomPropertiesGenerator customProperties = CustomPropertiesGenerator(),
                  Sources sources = Sources());
    ~OsiInfoModule() override;
    OsiInfoModule(const OsiInfoModule&) = delete;
    OsiInfoModule& operator=(const OsiInfoModule&) = delete;

    // Reads the facts, starts the detections and registers the periodic
    // tasks, in this order; an exception (such as an unknown word width)
    // leaves the later steps undone.
    void initialize(Agent& agent) override;

    // The OsiInformation in the allocator, owned by the caller; null without
    // cluster time. Restarts an incomplete EC2 detection at its end.
    // Requires: initialize ran. Throws OutOfMessageBuffersException (nothing
    // stays allocated).
    Topology__OsiInformation* sendOsiInformation(communication::MessageAllocator& allocator);
    // Starts the cloud detection again when its finished result holds EC2
    // data that is not complete.
    void restartIncompleteCloudDetection();

    const ProcessGroupInfo& getProcessGroup() const { return processGroup_; }
    const std::string& getOsVersion() const { return osVersion_; }
    // Whether the three detections have finished (false before initialize).
    bool areDetectionsDone();

    // protocols.global.ProcessType of a process-group type (or technology
    // index) from 1 to 26; 0 for any other.
    static std::int32_t toProcessType(std::int64_t processGroupType);
    // The enumerator name without "PROCESS_TYPE_" for 0 to 41, else
    // "Protocols__Global__ProcessType(<n>)".
    static std::string processTypeName(std::int32_t processType);

private:
    template <class T>
    using Future = util::async::Future<T>;

    // A detection's result once it has finished; an exception it ended with is
    // logged once and gives nothing.
    template <class T>
    std::optional<T> finished(const Future<T>& future, bool& failureLogged, const char* name) KESTROVA_REQUIRES(lock_);
    void startCloudDetection() KESTROVA_REQUIRES(lock_);
    void restartIncompleteCloudDetectionLocked() KESTROVA_REQUIRES(lock_);
    Topology__OsiInformation* compose(communication::MessageAllocator& allocator) KESTROVA_REQUIRES(lock_);

    const Sources sources_;
    CustomPropertiesGenerator customProperties_;
    std::unique_ptr<customprops::CustomPropertiesMsgBuilder> customPropertiesBuilder_;
    ProcessGroupInfo processGroup_;
    // 44 (KUBERNETES_BASEPODNAME) among the group-id items.
    bool inKubernetesPod_;
    util::AprPool pool_;
    util::Mutex lock_;
    Agent* agent_;
    std::string hostId_;
    std::string osVersion_;
    util::osapi::CoreCountInfo coreCounts_;
    std::int32_t osBitness_;
    std::unique_ptr<util::DebugLog> debugLog_;
    std::map<std::string, util::osapi::NetworkInterfaceData> networkInterfaces_;
    Future<virtualization::cloud::CLOUD_DATA> cloudFuture_ KESTROVA_GUARDED_BY(lock_);
    Future<virtualization::hypervisor::HYPERVISOR_DATA> hypervisorFuture_ KESTROVA_GUARDED_BY(lock_);
    Future<virtualization::paas::PAAS_VENDOR_DATA> paasFuture_ KESTROVA_GUARDED_BY(lock_);
    bool cloudFailureLogged_ KESTROVA_GUARDED_BY(lock_);
    bool hypervisorFailureLogged_ KESTROVA_GUARDED_BY(lock_);
    bool paasFailureLogged_ KESTROVA_GUARDED_BY(lock_);
    // Set inside the message build's fill callbacks (always under lock_).
    std::atomic<bool> badAddressLogged_;
};

}  // namespace module
}  // namespace agent
