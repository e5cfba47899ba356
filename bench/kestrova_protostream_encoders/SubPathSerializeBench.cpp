// Serialising a sub-path message of 10, 100 and 1000 method nodes: the
// protostream encoders (written backwards, then reversed into the message
// buffer, as the engine does) against the official library's SerializeToArray
// of the same message (the baseline). Counters: ns per node and bytes/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/messages/subpath.pb.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/HashableString.h"

namespace {

namespace pm = protocols::messages;
namespace encoders = protostream::protocols::messages;

// The fields a completed method node carries in its only message.
struct NodeValues {
    int32_t index;
    int32_t depth;
    int64_t timestamp;
    int64_t methodId;
    int64_t duration;
    int64_t cpuSelfTime;
    int32_t category;
};

std::vector<NodeValues> nodesOf(int count) {
    std::vector<NodeValues> nodes;
    for (int i = 0; i < count; ++i) {
        // The values vary with the index so that the encoded numbers differ in length. Node 100
        // gets depth 4, timestamp 4700, method id 0x100064, duration 350, CPU time 220 and
        // category 2.
        nodes.push_back(NodeValues{i, i % 12, 1000 + 37LL * i, 0x100000 + i, 250 + i % 1000, 120 + i % 500, i % 7});
    }
    return nodes;
}

void encode(protostream::ProtobufOutputStream& stream, const std::vector<NodeValues>& nodes) {
    encoders::SubPathMessageEncoder message(stream);
    message.writeTagId(123456).writeSequence(0).writeAgentId(0x12345678u).writePathInfo(17);
    // The stream is reversed as a whole afterwards, so the last node has to be written first for
    // the nodes to come out in ascending order.
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
        encoders::NodeMessageEncoder encoder = message.startNodes();
        // The type 1 has to match NODE_TYPE_METHOD, which officialOf sets; the comparison after
        // the benchmark loop depends on it.
        encoder.writeIndex(node->index).writeType(1).writeTimestamp(node->timestamp).writeDepth(node->depth);
        encoder.writeMethodId(node->methodId);
        // The same test as in officialOf, so both messages agree on which nodes carry the field:
        // 0, 7, 14 and so on carry none.
        if (node->category != 0) encoder.writeMethodCategory(node->category);
        encoder.writeDuration(node->duration).writeCpuSelfTime(node->cpuSelfTime);
        // Each nested message is finished before the next one starts or the outer message goes on,
        // because they all write to the same stream.
        encoder.finish();
    }
    message.writeLastMessage(true);
    encoders::SubPathMetaDataMessageEncoder metaData = message.startMetaData();
    metaData.writeStartTime(1700000000123LL).writeSensorId(1).writeDuration(987654);
    metaData.writeThreadId(77).writeThreadName(util::HashableString(std::string(), 0, 0x1234567890abcdefULL));
    metaData.finish();
    message.finish();
}

pm::SubPathMessage officialOf(const std::vector<NodeValues>& nodes) {
    pm::SubPathMessage message;
    message.set_tagid(123456);
    message.set_sequence(0);
    message.set_agentid(0x12345678u);
    message.set_pathinfo(17);
    message.set_lastmessage(true);
    // Runs forwards, unlike encode, since the official library writes repeated fields in the order
    // they were added.
    for (const NodeValues& values : nodes) {
        pm::NodeMessage* node = message.add_nodes();
        node->set_index(values.index);
        node->set_type(pm::NODE_TYPE_METHOD);
        node->set_timestamp(values.timestamp);
        node->set_depth(values.depth);
        node->set_methodid(values.methodId);
        if (values.category != 0) node->set_methodcategory(values.category);
        node->set_duration(values.duration);
        node->set_cpuselftime(values.cpuSelfTime);
    }
    pm::SubPathMetaDataMessage* metaData = message.mutable_metadata();
    metaData->set_starttime(1700000000123LL);
    metaData->set_sensorid(1);
    metaData->set_duration(987654);
    metaData->set_threadid(77);
    // Sets just the hash, with the constant that encode passes, and leaves the name's text unset.
    metaData->mutable_threadname()->set_hash(0x1234567890abcdefULL);
    return message;
}

void report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // The rate is nodes per second and the inversion turns it into seconds per node: 100000 nodes
    // in 10 ms give 1e-7, shown as 100n.
    state.counters["ns/node"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ProtostreamSubPath(benchmark::State& state) {
    const std::vector<NodeValues> nodes = nodesOf(static_cast<int>(state.range(0)));
    protostream::ProtobufOutputStream stream(131072);
    // The buffer must hold the largest case, because copyReversed is given no size. 1000 nodes of
    // a few dozen bytes each stay far below 1 MiB.
    std::vector<std::uint8_t> out(1 << 20);
    size_t size = 0;
    for (auto _ : state) {
        // Empties the stream for the next message; without it each iteration would append to the
        // previous output.
        stream.clear();
        encode(stream, nodes);
        size = stream.size();
        stream.copyReversed(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Both sides write the same message.
    std::string official = officialOf(nodes).SerializeAsString();
    // Different bytes can still be the same message, since fields may come in another order. The
    // output is then parsed and serialised again by the official library, and only a remaining
    // difference is an error. This runs after the loop and is not timed.
    if (official != std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size))) {
        pm::SubPathMessage decoded;
        if (!decoded.ParseFromArray(out.data(), static_cast<int>(size)) || decoded.SerializeAsString() != official) {
            state.SkipWithError("the encoders wrote another message");
        }
    }
    report(state, size);
}

void BM_OfficialSerializeToArray(benchmark::State& state) {
    // Built once, so the loop times serialising a finished message, while the encoder benchmark
    // goes from the plain values to bytes in each iteration.
    const pm::SubPathMessage message = officialOf(nodesOf(static_cast<int>(state.range(0))));
    std::vector<std::uint8_t> out(1 << 20);
    size_t size = 0;
    for (auto _ : state) {
        // Computing the size is timed too, because a caller needs it to provide a large enough
        // buffer.
        size = message.ByteSizeLong();
        message.SerializeToArray(out.data(), static_cast<int>(size));
        benchmark::DoNotOptimize(out.data());
    }
    report(state, size);
}

// The argument is the number of nodes, which report reads back through range(0) for its time per
// node.
BENCHMARK(BM_ProtostreamSubPath)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_OfficialSerializeToArray)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
