// Turns a CPU profile's top-down call tree into an ambient stack-sampling
// packet: reported nodes get ids in visiting order and are appended after
// their descendants; the ticks of unreported frames go to the nearest reported
// ancestor, split into service and background ticks. The tree is seen through
// ProfileTreeNode, so the conversion needs no V8 (the profiler's adapter lives
// with the profiler). JavaScript thread; one conversion at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/FlagRegistry.h"

struct Stacksampling__AmbientStackSamplingPacket;
struct Stacksampling__SampleNodeProtoMsg;

namespace util {
class Log;
}

namespace agent {
namespace communication {
class MessageAllocator;
}
}  // namespace agent

namespace Node {

namespace CpuProfiler {
// What resolving a node gives: whether it is the service-execution marker, and
// its method id (0: the node is not reported).
struct NodeInfo {
    bool serviceMarker = false;
    std::uint64_t methodId = 0;
};
}  // namespace CpuProfiler

namespace AmbientSampling {

// One node of a profile's top-down tree.
class ProfileTreeNode {
public:
    virtual ~ProfileTreeNode() = default;
    virtual int getChildCount() const = 0;
    // Requires: 0 <= index < getChildCount(). The child lives as long as this node.
    virtual const ProfileTreeNode& getChild(int index) const = 0;
    virtual std::string getFunctionName() const = 0;
    // The node's own ticks.
    virtual std::int32_t getSelfTicks() const = 0;
    virtual CpuProfiler::NodeInfo resolve(bool filterAgentFrames) const = 0;
};

// The runtime flags of ambient sampling, looked up once, read live.
struct Settings {
    explicit Settings(util::FlagRegistry& flags);
    util::FlagRegistry::BoolHandle logging;
    util::FlagRegistry::BoolHandle disableAgentFrameFilter;
    util::FlagRegistry::IntHandle treeNodeLimit;
    util::FlagRegistry::IntHandle leafDataLimit;
    util::FlagRegistry::IntHandle stackDepthLimit;
};

struct ProtofyState {
    std::int32_t leafDataCount = 0;
    std::int32_t nodeCount = 0;
    Stacksampling__AmbientStackSamplingPacket* packet = nullptr;
    agent::communication::MessageAllocator* allocator = nullptr;
    util::Log* log = nullptr;
    const Settings* settings = nullptr;
};

struct NodeContext {
    bool inService;
    std::int32_t depth;
    std::int32_t parentId;
    ProtofyState& state;
    const ProfileTreeNode& node;
};

struct NodeResult {
    bool proceed = true;
    std::int32_t serviceTicks = 0;
    std::int32_t backgroundTicks = 0;
    std::int32_t pendingServiceTicks = 0;
    std::int32_t pendingBackgroundTicks = 0;
};

// Converts one node and its subtree into state.packet. Throws
// agent::communication::OutOfMessageBuffersException; a node not yet appended
// is freed as the exception passes.
NodeResult protofyNode(const NodeContext& context);
void protofyLeafData(std::int32_t count, Stacksampling__SampleNodeProtoMsg* sampleNode, bool background,
                     ProtofyState& state);
void distributeSelfTicks(NodeResult& result, std::int32_t selfTicks, bool inService);

// The packet's times and run count.
struct PacketHeader {
    std::int32_t agentId = 0;
    std::int64_t startMillis = 0;
    std::int64_t endMillis = 0;
    std::uint32_t samplingIntervalMicros = 0;
};

// Builds the packet of the given trees; null when no node was reported (the
// packet is freed then). The caller owns the packet. Throws
// agent::communication::OutOfMessageBuffersException with nothing left allocated.
Stacksampling__AmbientStackSamplingPacket* buildSamplingPacket(const std::vector<const ProfileTreeNode*>& trees,
                                                               const PacketHeader& header,
                                                               agent::communication::MessageAllocator& allocator,
                                                               const Settings& settings, util::Log* log);

// (end - start) / whole milliseconds of the interval, as unsigned numbers; an
// interval below one millisecond counts as one.
std::int32_t runCountOf(std::int64_t startMillis, std::int64_t endMillis, std::uint32_t intervalMicros);

// Frees a packet with everything attached, through the allocator that owns it.
void freeMessage(Stacksampling__AmbientStackSamplingPacket* packet);

}  // namespace AmbientSampling
}  // namespace Node
