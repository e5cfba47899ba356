// Sizing, packing and unpacking one envelope of 32 routing headers with the
// agent's protobuf-c code against the official protobuf library (the baseline).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "protocols/dispatching.pb-c.h"
#include "protocols/dispatching.pb.h"

namespace {

// Times two protobuf implementations on one input. officialBytes() encodes the container before
// each timed loop, and both sides decode or re-encode those same bytes. The sizing and packing
// cases keep one decoded object for the whole loop, so only the unpacking cases pay for building
// and destroying it. Pack buffers are exactly as long as the encoded input, which relies on both
// encoders producing that same length.
constexpr int MESSAGES = 32;

std::string officialBytes() {
    protocols::dispatching::EnvelopeContainer container;
    protocols::dispatching::TenantEnvelope* envelope = container.add_envelope();
    envelope->set_tenantuuid("0123456789abcdef");
    envelope->set_tenanttoken("token-token-token");
    for (int i = 0; i < MESSAGES; ++i) {
        protocols::dispatching::Message* message = envelope->add_message();
        message->set_sender(protocols::dispatching::AGENT);
        message->set_senderid64(0x1234567890LL);
        message->set_meptype(protocols::dispatching::ONEWAY);
        // Ids run from 1 to 32 and the timestamps below from 1700000000000 to 1700000000031; the
        // messages differ in nothing else.
        message->set_messageid(static_cast<unsigned>(i + 1));
        message->set_contenttype(protocols::dispatching::AGENT_STATE);
        // A length of 200 exceeds 127, so its varint prefix takes two bytes. The 32 bodies alone
        // add 6400 bytes, so bulk copying weighs in the packing and unpacking results.
        message->set_messagecontent(std::string(200, 'x'));
        message->set_timestamp(1700000000000LL + i);
    }
    return container.SerializeAsString();
}

// Each pair does the same work on both sides: sizing a message object that
// is kept, packing it into a buffer that is kept, and decoding into a message
// object that is created and destroyed in every iteration.

void BM_OfficialSize(benchmark::State& state) {
    protocols::dispatching::EnvelopeContainer container;
    container.ParseFromString(officialBytes());
    for (auto _ : state) benchmark::DoNotOptimize(container.ByteSizeLong());
}
BENCHMARK(BM_OfficialSize);

void BM_ProtobufCSize(benchmark::State& state) {
    const std::string bytes = officialBytes();
    // A null allocator selects protobuf-c's default one. The caller owns the returned tree, and
    // the matching free_unpacked call has to name the same allocator.
    Protocols__Dispatching__EnvelopeContainer* container = protocols__dispatching__envelope_container__unpack(
        nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    for (auto _ : state)
        benchmark::DoNotOptimize(protocols__dispatching__envelope_container__get_packed_size(container));
    protocols__dispatching__envelope_container__free_unpacked(container, nullptr);
}
BENCHMARK(BM_ProtobufCSize);

void BM_OfficialPack(benchmark::State& state) {
    const std::string bytes = officialBytes();
    protocols::dispatching::EnvelopeContainer container;
    container.ParseFromString(bytes);
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        // SerializeToArray sizes the tree first, as protobuf-c's pack does.
        benchmark::DoNotOptimize(container.SerializeToArray(out.data(), static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OfficialPack);

void BM_ProtobufCPack(benchmark::State& state) {
    const std::string bytes = officialBytes();
    Protocols__Dispatching__EnvelopeContainer* container = protocols__dispatching__envelope_container__unpack(
        nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    // protobuf-c's pack is given no buffer length and writes as many bytes as the tree needs, so
    // this vector must never be shorter than the packed size.
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(protocols__dispatching__envelope_container__pack(container, out.data()));
        benchmark::ClobberMemory();
    }
    protocols__dispatching__envelope_container__free_unpacked(container, nullptr);
}
BENCHMARK(BM_ProtobufCPack);

void BM_OfficialUnpack(benchmark::State& state) {
    const std::string bytes = officialBytes();
    for (auto _ : state) {
        // Declared inside the loop so that its destructor is timed too, the counterpart of
        // free_unpacked in the protobuf-c case.
        protocols::dispatching::EnvelopeContainer container;
        benchmark::DoNotOptimize(container.ParseFromString(bytes));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OfficialUnpack);

void BM_ProtobufCUnpack(benchmark::State& state) {
    const std::string bytes = officialBytes();
    for (auto _ : state) {
        Protocols__Dispatching__EnvelopeContainer* container = protocols__dispatching__envelope_container__unpack(
            nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
        benchmark::DoNotOptimize(container);
        // Freed in the same iteration; moving this out of the loop would leak a tree per pass and
        // drop the release cost from the comparison.
        protocols__dispatching__envelope_container__free_unpacked(container, nullptr);
    }
}
BENCHMARK(BM_ProtobufCUnpack);

}  // namespace

BENCHMARK_MAIN();
