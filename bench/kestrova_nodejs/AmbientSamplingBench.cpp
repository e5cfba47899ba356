// Converting an 8000-node call tree (the default node limit) into a
// stack-sampling packet and packing it, against the baseline of the official
// protobuf library building and serialising a packet of the same shape.
// Runs on the calling thread, as the conversion does on the JavaScript thread.
#include <benchmark/benchmark.h>

#include <protobuf-c/protobuf-c.h>

#include <memory>
#include <string>
#include <vector>

#include "Node/AmbientSamplingTree.h"
#include "agent/communication/MessageAllocator.h"
#include "stacksampling.pb-c.h"
#include "stacksampling.pb.h"
#include "util/FlagRegistry.h"

namespace {

constexpr int NODES = 8000;

class Frame : public Node::AmbientSampling::ProfileTreeNode {
public:
    explicit Frame(std::uint64_t id) : id_(id) {}
    int getChildCount() const override { return static_cast<int>(children.size()); }
    const ProfileTreeNode& getChild(int index) const override { return *children[static_cast<std::size_t>(index)]; }
    std::string getFunctionName() const override { return "f"; }
    std::int32_t getSelfTicks() const override { return 3; }
    // Fills in the method id alone and ignores the flag, so resolving costs next to nothing and
    // the conversion itself dominates.
    Node::CpuProfiler::NodeInfo resolve(bool) const override {
        Node::CpuProfiler::NodeInfo info;
        info.methodId = id_;
        return info;
    }
    // Each node owns its children, so releasing the root frees the tree. Four children per node
    // keep that recursion at 8 levels: the first seven hold 5461 nodes.
    std::vector<std::unique_ptr<Frame>> children;

private:
    std::uint64_t id_;
};

// A tree of 8000 nodes, four children each, breadth first.
std::unique_ptr<Frame> makeTree() {
    auto root = std::make_unique<Frame>(1);
    // Holds the nodes in order of creation without owning them; next walks it to find the parent
    // to fill, which gives the breadth-first order.
    std::vector<Frame*> open = {root.get()};
    for (int made = 1, next = 0; made < NODES; ++next) {
        // The second test stops in the middle of a parent: node 2000 gets three children, 7998 to
        // 8000, and the tree ends at exactly 8000.
        for (int child = 0; child < 4 && made < NODES; ++child, ++made) {
            // Ids count from 1 in order of creation: the root's children are 2 to 5, those of node
            // 2 are 6 to 9. The baseline computes its parent ids from this numbering.
            open[static_cast<std::size_t>(next)]->children.push_back(std::make_unique<Frame>(made + 1));
            open.push_back(open[static_cast<std::size_t>(next)]->children.back().get());
        }
    }
    return root;
}

void BM_ConvertProfile(benchmark::State& state) {
    const std::unique_ptr<Frame> tree = makeTree();
    util::FlagRegistry flags;
    const Node::AmbientSampling::Settings settings(flags);
    agent::communication::MessageAllocator allocator(256 << 20);
    Node::AmbientSampling::PacketHeader header;
    header.samplingIntervalMicros = 1000;
    // Kept outside the loop so that its memory is reused, as in the baseline.
    std::string bytes;
    for (auto _ : state) {
        Stacksampling__AmbientStackSamplingPacket* packet =
            Node::AmbientSampling::buildSamplingPacket({tree.get()}, header, allocator, settings, nullptr);
        // The pack call takes no buffer size, so the string must have the full packed length
        // first.
        bytes.resize(protobuf_c_message_get_packed_size(&packet->base));
        protobuf_c_message_pack(&packet->base, reinterpret_cast<uint8_t*>(&bytes[0]));
        // Releasing the packet is part of the timed work, as the destructor is in the baseline.
        // Without it each iteration would keep another packet of 8000 nodes.
        Node::AmbientSampling::freeMessage(packet);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * NODES);
}
BENCHMARK(BM_ConvertProfile)->Unit(benchmark::kMicrosecond);

void BM_OfficialLibraryBaseline(benchmark::State& state) {
    std::string bytes;
    for (auto _ : state) {
        stacksampling::AmbientStackSamplingPacket packet;
        for (int id = NODES; id >= 1; --id) {
            stacksampling::SampleNodeProtoMsg* node = packet.add_samplenodes();
            node->set_nodeid(id);
            // Inverts the numbering of makeTree: node 6 gives (6 - 2) / 4 + 1 = 2, nodes 2 to 5
            // give 1. The root has no parent and gets 0.
            node->set_parentid(id > 1 ? (id - 2) / 4 + 1 : 0);
            node->set_methodid(id);
            // The same 3 that Frame::getSelfTicks returns.
            node->mutable_leafdataambient()->set_countstaterunning(3);
        }
        packet.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Items are nodes, so the rate is nodes per second on both sides.
    state.SetItemsProcessed(state.iterations() * NODES);
}
BENCHMARK(BM_OfficialLibraryBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
