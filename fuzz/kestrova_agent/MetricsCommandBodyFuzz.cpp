// The companion's decoders of the two metrics commands on any body: the first
// input byte picks the command (even: process metrics, odd: generic metrics),
// the rest is the body. A decoder either refuses the body whole or reads
// exactly its bytes; what the generic-metrics decoder read writes and reads
// back to the same samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/multiprocess/CmdSendMetrics.h"
#include "agent/multiprocess/IMetricsContributor.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "agent/multiprocess/genericmetrics/Event.h"

namespace {

using agent::multiprocess::MalformedCommandException;
using agent::multiprocess::genericmetrics::SampleEntry;

class CountingContributor : public agent::multiprocess::IMetricsContributor {
public:
    void contribute(std::int32_t, std::uint64_t) override { ++count; }
    int count = 0;
};

class BufferSender : public agent::multiprocess::IWorkerEventSender {
public:
    std::vector<apr_byte_t>& startCommand(std::int32_t) override {
        buffer.clear();
        return buffer;
    }
    bool flush() override { return true; }
    std::vector<apr_byte_t> buffer;
};

void processMetrics(const apr_byte_t* body, std::size_t size) {
    agent::multiprocess::CmdSendMetrics::EventReceiver receiver;
    CountingContributor contributor;
    receiver.setMetricsContributor(&contributor);
    bool refused = false;
    try {
        receiver.process(body, size);
    } catch (const MalformedCommandException&) {
        refused = true;
    }
    const bool whole = size == agent::multiprocess::CmdSendMetrics::BODY_BYTES;
    if (refused == whole || contributor.count != (whole ? 1 : 0)) __builtin_trap();
}

void genericMetrics(const apr_byte_t* body, std::size_t size) {
    std::vector<SampleEntry> entries;
    try {
        deserializeSamples(body, size, entries);
    } catch (const MalformedCommandException&) {
        return;
    }
    agent::multiprocess::genericmetrics::Event event;
    for (const SampleEntry& entry : entries) event.addSample(entry.strategy, entry.key, entry.sample);
    BufferSender sender;
    if (!event.send(&sender)) __builtin_trap();
    std::vector<SampleEntry> again;
    deserializeSamples(sender.buffer.data(), sender.buffer.size(), again);
    if (again.size() != entries.size()) __builtin_trap();
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (again[at].strategy != entries[at].strategy || !(again[at].key == entries[at].key) ||
            again[at].sample.toString() != entries[at].sample.toString()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A copy of exactly the body's length, so reading past it is caught.
    const std::vector<apr_byte_t> body(data + 1, data + size);
    if (data[0] % 2 == 0) {
        processMetrics(body.data(), body.size());
    } else {
        genericMetrics(body.data(), body.size());
    }
    return 0;
}
