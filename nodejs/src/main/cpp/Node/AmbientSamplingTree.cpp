/*
 * Walks call trees depth first and writes their reported nodes, with tick counts, into one packet.
 * buildSamplingPacket creates the packet and one ProtofyState, whose counters run on from tree to
 * tree, and calls protofyNode on the roots. That recurses into the children, merges their results
 * with addChildResult, adds the node's own ticks through distributeSelfTicks and passes them to
 * protofyLeafData. Pending ticks travel upward in NodeResult until a reported node takes them,
 * while proceed carries the stop at the node limit back to the callers.
 */
#include "Node/AmbientSamplingTree.h"

#include <atomic>
#include <sstream>

#include "agent/communication/AutoPointer.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "stacksampling.pb-c.h"
#include "util/Log.h"

namespace Node {
namespace AmbientSampling {

namespace ac = agent::communication;

namespace {

using Packet =
    ac::Message<Stacksampling__AmbientStackSamplingPacket, stacksampling__ambient_stack_sampling_packet__init>;
using SampleNode = ac::Message<Stacksampling__SampleNodeProtoMsg, stacksampling__sample_node_proto_msg__init>;
using LeafData = ac::Message<Stacksampling__LeafDataProtoMsg, stacksampling__leaf_data_proto_msg__init>;

// Each limit's line is written once per process, also when the level hides it then.
std::atomic<bool> leafDataLimitReported{false};
std::atomic<bool> nodeLimitReported{false};
std::atomic<bool> depthLimitReported{false};

void logLimitOnce(std::atomic<bool>& reported, util::Log* log, const char* text, std::int32_t limit) {
    // exchange sets the flag and returns its old value in one step, so only one of several threads
    // gets past this line.
    if (reported.exchange(true)) return;
    if (log == nullptr || !log->isEnabled(util::Log::LOG_INFO)) return;
    const std::string line = text + std::to_string(limit);
    log->log(util::Log::LOG_INFO, line.c_str());
}

bool debugLogging(const ProtofyState& state) {
    return state.settings->logging->get() && state.log != nullptr && state.log->isEnabled(util::Log::LOG_DEBUG);
}

// Adds the child's ticks to the parent's running result but overwrites proceed. That is enough
// because the loops over the children end at the first false, so no later sibling can turn it back
// to true.
void addChildResult(NodeResult& result, const NodeResult& child) {
    result.serviceTicks += child.serviceTicks;
    result.backgroundTicks += child.backgroundTicks;
    result.pendingServiceTicks += child.pendingServiceTicks;
    result.pendingBackgroundTicks += child.pendingBackgroundTicks;
    result.proceed = child.proceed;
}

}  // namespace

Settings::Settings(util::FlagRegistry& flags)
    : logging(flags.getBoolFlag("debugNodeAmbientSamplingLoggingEnableNodeJS", false)),
      disableAgentFrameFilter(flags.getBoolFlag("debugNodeAmbientSamplingDisableAgentFrameFilterNative", false)),
      treeNodeLimit(flags.getIntFlag("debugNodeAmbientSamplingTreeNodeLimitNative", 8000)),
      leafDataLimit(flags.getIntFlag("debugNodeAmbientSamplingTreeLeafDataLimitNative", 1000)),
      stackDepthLimit(flags.getIntFlag("debugNodeAmbientSamplingStackDepthLimitNative", 512)) {}

// Enters a node's own ticks in two places: the totals, which go up to the root, and the pending
// counts, which the next reported node takes. Call it after the children's results are added,
// since outside a service the split depends on their totals.
void distributeSelfTicks(NodeResult& result, std::int32_t selfTicks, bool inService) {
    if (selfTicks == 0) return;
    if (inService) {
        result.serviceTicks += selfTicks;
        result.pendingServiceTicks += selfTicks;
        return;
    }
    const std::int32_t service = result.serviceTicks;
    // A subtree without service ticks makes everything background. This also keeps a subtree with
    // no ticks at all away from the division below, where total would be 0.
    if (service == 0) {
        result.backgroundTicks += selfTicks;
        result.pendingBackgroundTicks += selfTicks;
        return;
    }
    // The node's own ticks split as its subtree's, rounded to the nearest.
    const std::int64_t total = static_cast<std::int64_t>(service) + result.backgroundTicks;
    // With 5 own ticks over a subtree of 1 service and 2 background ticks, total is 3 and the
    // share is (5 * 1 + 1) / 3 = 2. The product is formed in 64 bits because two 32-bit counts can
    // overflow 32.
    const std::int32_t share =
        static_cast<std::int32_t>((static_cast<std::int64_t>(selfTicks) * service + total / 2) / total);
    result.serviceTicks += share;
    result.pendingServiceTicks += share;
    // Background gets the rest by subtraction, 3 in the example, so the two parts add up to
    // selfTicks whatever the rounding did.
    result.backgroundTicks += selfTicks - share;
    result.pendingBackgroundTicks += selfTicks - share;
}

void protofyLeafData(std::int32_t count, Stacksampling__SampleNodeProtoMsg* sampleNode, bool background,
                     ProtofyState& state) {
    // At the limit the node merely goes without this leaf and the walk continues, unlike at the
    // node limit. A limit of 2 admits the calls that find a count of 0 or 1 and refuses the next.
    if (state.leafDataCount >= state.settings->leafDataLimit->get()) {
        logLimitOnce(leafDataLimitReported, state.log, "AmbientSampling: protofy hit leaf data count limit ",
                     state.settings->leafDataLimit->get());
        return;
    }
    ++state.leafDataCount;
    LeafData leaf = LeafData::create(*state.allocator);
    leaf->has_countstaterunning = 1;
    leaf->countstaterunning = count;
    if (background) {
        sampleNode->leafdataambient = leaf.get();
    } else {
        sampleNode->leafdataservice = leaf.get();
    }
}

// Returns the tick totals of the subtree together with the pending ticks that no reported node has
// taken yet. For a reported root with one reported child, the root gets id 1 and the child id 2,
// but the child is appended first.
NodeResult protofyNode(const NodeContext& context) {
    NodeResult result;
    ProtofyState& state = context.state;
    const std::int32_t nodeLimit = state.settings->treeNodeLimit->get();
    // Tested before the node is resolved, so once the count is reached an unreported node ends the
    // walk too. Ancestors already begun are still finished and appended: with a limit of 2, a root
    // whose second child is refused goes into the packet with its first child.
    if (state.nodeCount >= nodeLimit) {
        logLimitOnce(nodeLimitReported, state.log, "AmbientSampling: protofy hit node count limit ", nodeLimit);
        result.proceed = false;
        return result;
    }
    const CpuProfiler::NodeInfo info = context.node.resolve(!state.settings->disableAgentFrameFilter->get());
    // Passed down to the children, so everything below a marker counts as service and no
    // descendant can leave it again.
    const bool inService = context.inService || info.serviceMarker;
    const int childCount = context.node.getChildCount();

    if (info.methodId == 0) {
        // The children get this node's own parent id and depth, so they attach to the nearest
        // reported ancestor and the skipped frame uses up no depth. Under a root with id 1, a
        // child of an unreported frame has parentid 1 and depth 1.
        for (int index = 0; index < childCount && result.proceed; ++index) {
            addChildResult(result, protofyNode(NodeContext{inService, context.depth, context.parentId, state,
                                                           context.node.getChild(index)}));
        }
        // The pending counts are left set here, so that the caller's addChildResult carries them
        // on toward a reported ancestor.
        distributeSelfTicks(result, context.node.getSelfTicks(), inService);
        if (debugLogging(state)) {
            std::ostringstream line;
            line << "AmbientSampling: " << (inService ? "S- '" : "B- '") << context.node.getFunctionName()
                 << "' S:B=" << result.pendingServiceTicks << ':' << result.pendingBackgroundTicks;
            state.log->log(util::Log::LOG_DEBUG, line.str().c_str());
        }
        return result;
    }

    // Owned here until it is appended to the packet.
    SampleNode sampleNode = SampleNode::create(*state.allocator);
    ac::AutoPointer owner(*state.allocator, sampleNode.get(), ac::AutoPointer::Kind::MESSAGE);
    // Taken before the children are visited, because they need it as their parentid. The same
    // counter is what the node limit is compared with.
    const std::int32_t id = ++state.nodeCount;
    sampleNode->has_nodeid = 1;
    sampleNode->nodeid = id;
    sampleNode->has_parentid = 1;
    sampleNode->parentid = context.parentId;
    sampleNode->has_methodid = 1;
    sampleNode->methodid = static_cast<std::int64_t>(info.methodId);

    if (childCount > 0) {
        const std::int32_t depthLimit = state.settings->stackDepthLimit->get();
        // Only the descent stops here: the node is still reported and, as proceed stays true, its
        // siblings are still visited. With a limit of 1, the root at depth 0 visits its children,
        // but they do not visit theirs, whose ticks are then missing from the totals.
        if (context.depth >= depthLimit) {
            logLimitOnce(depthLimitReported, state.log, "AmbientSampling: protofyNode hit stack depth limit ",
                         depthLimit);
        } else {
            for (int index = 0; index < childCount && result.proceed; ++index) {
                addChildResult(result, protofyNode(NodeContext{inService, context.depth + 1, id, state,
                                                               context.node.getChild(index)}));
            }
        }
    }
    distributeSelfTicks(result, context.node.getSelfTicks(), inService);
    // Each pending count is cleared once it is handed over, also when the leaf limit refused it;
    // otherwise the caller would add the same ticks to an ancestor as well.
    if (result.pendingServiceTicks != 0) {
        protofyLeafData(result.pendingServiceTicks, sampleNode.get(), false, state);
        result.pendingServiceTicks = 0;
    }
    if (result.pendingBackgroundTicks != 0) {
        protofyLeafData(result.pendingBackgroundTicks, sampleNode.get(), true, state);
        result.pendingBackgroundTicks = 0;
    }
    Packet packet(state.packet);
    packet.append(*state.allocator, &Stacksampling__AmbientStackSamplingPacket::n_samplenodes,
                  &Stacksampling__AmbientStackSamplingPacket::samplenodes,
                  static_cast<Stacksampling__SampleNodeProtoMsg*>(owner.release()));
    if (debugLogging(state)) {
        std::ostringstream line;
        line << "AmbientSampling: " << (inService ? "S+ '" : "B+ '") << context.node.getFunctionName() << "' id=" << id
             << ", parent=" << context.parentId << ", S:B=" << result.pendingServiceTicks << ':'
             << result.pendingBackgroundTicks;
        state.log->log(util::Log::LOG_DEBUG, line.str().c_str());
    }
    return result;
}

std::int32_t runCountOf(std::int64_t startMillis, std::int64_t endMillis, std::uint32_t intervalMicros) {
    // The interval is cut to whole milliseconds before the division: 10500 microseconds become 10,
    // so a span of 60000 ms gives 6000 runs. The minimum of 1 prevents a division by zero.
    const std::uint64_t intervalMillis = intervalMicros / 1000 == 0 ? 1 : intervalMicros / 1000;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(endMillis) - static_cast<std::uint64_t>(startMillis)) / intervalMillis));
}

Stacksampling__AmbientStackSamplingPacket* buildSamplingPacket(const std::vector<const ProfileTreeNode*>& trees,
                                                               const PacketHeader& header,
                                                               ac::MessageAllocator& allocator,
                                                               const Settings& settings, util::Log* log) {
    Packet packet = Packet::create(allocator);
    // Frees the packet on the early return and when an exception passes; release() at the end
    // hands it to the caller instead.
    ac::AutoPointer owner(allocator, packet.get(), ac::AutoPointer::Kind::MESSAGE);
    // One state serves all trees, so the limits apply to the packet as a whole and ids stay unique
    // in it: after a first tree of 3 reported nodes, the next one starts at id 4.
    ProtofyState state;
    state.packet = packet.get();
    state.allocator = &allocator;
    state.log = log;
    state.settings = &settings;
    std::int64_t serviceSum = 0;
    std::int64_t backgroundSum = 0;
    for (const ProfileTreeNode* tree : trees) {
        // Roots start outside a service with parent id 0, which no node can have because ids begin
        // at 1.
        const NodeResult result = protofyNode(NodeContext{false, 0, 0, state, *tree});
        serviceSum += result.serviceTicks;
        backgroundSum += result.backgroundTicks;
        // The ticks of the tree that met the limit are added before the loop ends, and the nodes
        // gathered so far are still returned.
        if (!result.proceed) break;
    }
    if (state.nodeCount == 0) return nullptr;
    packet->has_agentid = 1;
    packet->agentid = static_cast<std::uint32_t>(header.agentId);
    packet->has_timestampmillis = 1;
    packet->timestampmillis = header.startMillis;
    packet->has_endtimestampmillis = 1;
    packet->endtimestampmillis = header.endMillis;
    packet->has_stacktype = 1;
    packet->stacktype = 3;
    packet->has_runcount = 1;
    packet->runcount = runCountOf(header.startMillis, header.endMillis, header.samplingIntervalMicros);
    if (settings.logging->get() && log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        log->logf(util::Log::LOG_DEBUG, "AmbientSampling: nodes=%d, leafData=%d, service=%d, background=%d",
                  state.nodeCount, state.leafDataCount, static_cast<int>(serviceSum), static_cast<int>(backgroundSum));
    }
    return static_cast<Stacksampling__AmbientStackSamplingPacket*>(owner.release());
}

// Accepts null, so the result of buildSamplingPacket can be passed in unchecked.
void freeMessage(Stacksampling__AmbientStackSamplingPacket* packet) {
    if (packet != nullptr) ac::MessageAllocator::freeUnpacked(&packet->base);
}

}  // namespace AmbientSampling
}  // namespace Node
