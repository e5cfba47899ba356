// The conversion of a profile's call tree into a stack-sampling packet, on
// synthetic trees: ids in visiting order and nodes after their descendants,
// the split of a node's own ticks, unreported (agent) frames above and below a
// reported node, the limits, and a run count that never divides by zero. The
// packet is read back with the official protobuf library.
#include <gtest/gtest.h>

#include <protobuf-c/protobuf-c.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Node/AmbientSamplingTree.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "stacksampling.pb-c.h"
#include "stacksampling.pb.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

namespace {

using Node::AmbientSampling::ProfileTreeNode;

// A frame: reported with its id unless id is 0 (an agent frame); marker makes it
// the service-execution indicator.
class Frame : public ProfileTreeNode {
public:
    Frame(std::string name, std::uint64_t id, std::int32_t ticks, bool marker = false)
        : name_(std::move(name)), id_(id), ticks_(ticks), marker_(marker) {}
    Frame& add(std::unique_ptr<Frame> child) {
        children_.push_back(std::move(child));
        return *children_.back();
    }
    int getChildCount() const override { return static_cast<int>(children_.size()); }
    const ProfileTreeNode& getChild(int index) const override { return *children_[static_cast<std::size_t>(index)]; }
    std::string getFunctionName() const override { return name_; }
    std::int32_t getSelfTicks() const override { return ticks_; }
    Node::CpuProfiler::NodeInfo resolve(bool filter) const override {
        Node::CpuProfiler::NodeInfo info;
        info.serviceMarker = marker_;
        info.methodId = id_ == 0 && !filter ? 999 : id_;
        return info;
    }

private:
    std::string name_;
    std::uint64_t id_;
    std::int32_t ticks_;
    bool marker_;
    std::vector<std::unique_ptr<Frame>> children_;
};

std::unique_ptr<Frame> frame(const char* name, std::uint64_t id, std::int32_t ticks, bool marker = false) {
    return std::unique_ptr<Frame>(new Frame(name, id, ticks, marker));
}

struct Sample {
    std::int32_t id, parent;
    std::int64_t method;
    std::int32_t service, background;  // -1: no leaf data
    bool operator==(const Sample& other) const {
        return id == other.id && parent == other.parent && method == other.method && service == other.service &&
               background == other.background;
    }
};

std::ostream& operator<<(std::ostream& out, const Sample& node) {
    return out << '{' << node.id << ',' << node.parent << ',' << node.method << ',' << node.service << ','
               << node.background << '}';
}

class AmbientSamplingTreeTest : public ::testing::Test {
protected:
    AmbientSamplingTreeTest() : allocator_(1 << 24), settings_(flags_) {}

    // Converts and decodes; an empty list when nothing was reported.
    std::vector<Sample> convert(const std::vector<const ProfileTreeNode*>& trees,
                                stacksampling::AmbientStackSamplingPacket* out = nullptr) {
        Node::AmbientSampling::PacketHeader header;
        header.agentId = 7;
        header.startMillis = 1000;
        header.endMillis = 3000;
        header.samplingIntervalMicros = 10000;
        Stacksampling__AmbientStackSamplingPacket* packet =
            Node::AmbientSampling::buildSamplingPacket(trees, header, allocator_, settings_, &log_);
        std::vector<Sample> nodes;
        if (packet == nullptr) return nodes;
        std::string bytes(protobuf_c_message_get_packed_size(&packet->base), '\0');
        protobuf_c_message_pack(&packet->base, reinterpret_cast<uint8_t*>(&bytes[0]));
        Node::AmbientSampling::freeMessage(packet);
        stacksampling::AmbientStackSamplingPacket decoded;
        EXPECT_TRUE(decoded.ParseFromString(bytes));
        for (const auto& node : decoded.samplenodes()) {
            EXPECT_TRUE(node.has_nodeid() && node.has_parentid() && node.has_methodid());
            nodes.push_back({node.nodeid(), node.parentid(), node.methodid(),
                             node.has_leafdataservice() ? node.leafdataservice().countstaterunning() : -1,
                             node.has_leafdataambient() ? node.leafdataambient().countstaterunning() : -1});
        }
        if (out != nullptr) *out = decoded;
        return nodes;
    }

    agent::communication::MessageAllocator allocator_;
    util::FlagRegistry flags_;
    Node::AmbientSampling::Settings settings_;
    testsupport::RecordingLog log_;
};

TEST_F(AmbientSamplingTreeTest, givesIdsInVisitingOrderAndSendsNodesAfterTheirDescendants) {
    auto a = frame("A", 11, 1);
    a->add(frame("B", 12, 0)).add(frame("C", 13, 4));
    stacksampling::AmbientStackSamplingPacket packet;
    EXPECT_EQ((std::vector<Sample>{{3, 2, 13, -1, 4}, {2, 1, 12, -1, -1}, {1, 0, 11, -1, 1}}),
              convert({a.get()}, &packet));
    EXPECT_EQ(7u, packet.agentid());
    EXPECT_EQ(1000, packet.timestampmillis());
    EXPECT_EQ(3000, packet.endtimestampmillis());
    EXPECT_EQ(3, packet.stacktype());
    EXPECT_EQ(200, packet.runcount());
    EXPECT_FALSE(packet.has_contenttype());
}

TEST_F(AmbientSamplingTreeTest, splitsABackgroundNodesOwnTicksAsItsSubtree) {
    // Below X: a service subtree with 1 tick and a background one with 3.
    auto x = frame("X", 1, 10);
    x->add(frame("marker", 0, 0, true)).add(frame("S", 2, 1));
    x->add(frame("Y", 3, 3));
    const std::vector<Sample> nodes = convert({x.get()});
    ASSERT_EQ(3u, nodes.size());
    EXPECT_EQ((Sample{1, 0, 1, 3, 7}), nodes.back());
    EXPECT_EQ((Sample{2, 1, 2, 1, -1}), nodes[0]);
}

TEST_F(AmbientSamplingTreeTest, dropsAgentFramesAboveAReportedNodeAndAddsThoseBelowToIt) {
    // agent(5) -> app(2) -> agent(4): the top's ticks go nowhere, the bottom's to app.
    auto top = frame("agentTop", 0, 5);
    top->add(frame("app", 21, 2)).add(frame("agentBelow", 0, 4));
    EXPECT_EQ((std::vector<Sample>{{1, 0, 21, -1, 6}}), convert({top.get()}));
    // With the filter off the agent's frames are reported like the application's.
    flags_.getBoolFlag("debugNodeAmbientSamplingDisableAgentFrameFilterNative", false)->exchange(true);
    EXPECT_EQ(3u, convert({top.get()}).size());
}

TEST_F(AmbientSamplingTreeTest, stopsAtTheLimitsAndSendsWhatWasConverted) {
    flags_.getIntFlag("debugNodeAmbientSamplingTreeNodeLimitNative", 8000)->exchange(2);
    auto first = frame("A", 1, 1);
    first->add(frame("B", 2, 1));
    first->add(frame("C", 3, 1));
    auto second = frame("D", 4, 1);
    // A and B fit; C and the second tree are skipped, A is still completed.
    EXPECT_EQ((std::vector<Sample>{{2, 1, 2, -1, 1}, {1, 0, 1, -1, 1}}), convert({first.get(), second.get()}));

    flags_.getIntFlag("debugNodeAmbientSamplingTreeNodeLimitNative", 8000)->exchange(8000);
    flags_.getIntFlag("debugNodeAmbientSamplingStackDepthLimitNative", 512)->exchange(0);
    // A reported node at the depth limit is a leaf: what lies below is lost.
    EXPECT_EQ((std::vector<Sample>{{1, 0, 1, -1, 1}}), convert({first.get()}));
}

TEST_F(AmbientSamplingTreeTest, reportsNothingForATreeOfAgentFramesOnly) {
    auto top = frame("agent", 0, 5);
    EXPECT_TRUE(convert({top.get()}).empty());
}

TEST_F(AmbientSamplingTreeTest, anExhaustedAllocatorThrowsWithNothingLeftAllocated) {
    agent::communication::MessageAllocator tiny(64);
    auto a = frame("A", 1, 1);
    Node::AmbientSampling::PacketHeader header;
    EXPECT_THROW(Node::AmbientSampling::buildSamplingPacket({a.get()}, header, tiny, settings_, &log_),
                 agent::communication::OutOfMessageBuffersException);
    EXPECT_EQ(0u, tiny.getUsedBytes());
}

TEST(AmbientSamplingRunCountTest, dividesByWholeMillisecondsAndNeverByZero) {
    const struct {
        std::uint32_t interval;
        std::int32_t runCount;
    } cases[] = {{10000, 200}, {1000, 2000}, {1500, 2000}, {999, 2000}, {1, 2000}, {0, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(c.runCount, Node::AmbientSampling::runCountOf(1000, 3000, c.interval));
    }
}

}  // namespace
