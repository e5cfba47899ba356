// A one-shot builder of the host's OsiInformation message from the host
// measurements of one performance-metrics sample (core counts, memory, disks,
// network interfaces), and the id rule of disks and interfaces shared with the
// metric dimensions and the OS information module. Created, filled, sent and
// destroyed by one thread (the sampling thread); holds no lock.
#pragma once

#include <cstdint>
#include <string>

#include "util/Result.h"
#include "util/osapi/CoreCountInfo.h"
#include "util/osapi/DiskMountData.h"
#include "util/osapi/NetworkInterfaceData.h"

struct Topology__OsiInformation;

namespace agent {

class Agent;

namespace communication {
class MessageAllocator;
}

namespace metrics {

class OsiInformation {
public:
    // Takes the dispatcher's allocator and allocates the message with the
    // agent's OS id. Requires: the agent has a dispatcher
    // ("dispatcher != NULL"). Throws OutOfMessageBuffersException.
    explicit OsiInformation(Agent& agent);
    // Frees the message unless it was sent.
    virtual ~OsiInformation();
    OsiInformation(const OsiInformation&) = delete;
    OsiInformation& operator=(const OsiInformation&) = delete;

    // Setters append to or overwrite their own fields only; any order. Each
    // throws OutOfMessageBuffersException (the entry being built is freed).
    // Physical cores and logical CPUs, also when 0.
    void setCpuCores(const util::osapi::CoreCountInfo& coreCounts);
    void setMemory(std::uint64_t totalBytes);
    // One disk per mount, in mount-point order.
    void setDisks(const util::osapi::DiskMountMap& mounts);
    // One interface per entry, in name order; a speed of 0 stays unset.
    void setNetworkInterfaces(const util::osapi::NetworkInterfaceMap& interfaces);

    // Without cluster time: a failure whose message is "Cluster time not yet
    // available. Discarding OsiInformation message..." (the builder keeps the
    // message). Otherwise stamps it and queues it for any server; the
    // dispatcher owns it from then on.
    util::Result send();

    // The OS id XOR the MD5 fold of the mount point or interface name.
    static std::uint64_t getDiskId(std::uint64_t osId, const std::string& mountPoint);
    static std::uint64_t getNetworkInterfaceId(std::uint64_t osId, const std::string& interfaceName);

private:
    Agent& agent_;
    communication::MessageAllocator& allocator_;
    Topology__OsiInformation* message_;
    std::uint64_t osId_;
};

}  // namespace metrics
}  // namespace agent
