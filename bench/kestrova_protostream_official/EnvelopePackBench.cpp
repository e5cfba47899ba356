// Packing and unpacking one envelope of 32 routing headers with the agent's
// protobuf-c code against the official protobuf library (the baseline).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "protocols/dispatching.pb-c.h"
#include "protocols/dispatching.pb.h"

namespace {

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
        message->set_messageid(static_cast<unsigned>(i + 1));
        message->set_contenttype(protocols::dispatching::AGENT_STATE);
        message->set_messagecontent(std::string(200, 'x'));
        message->set_timestamp(1700000000000LL + i);
    }
    return container.SerializeAsString();
}

void BM_OfficialSerialize(benchmark::State& state) {
    protocols::dispatching::EnvelopeContainer container;
    container.ParseFromString(officialBytes());
    std::string out;
    for (auto _ : state) {
        container.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_OfficialSerialize);

void BM_ProtobufCPack(benchmark::State& state) {
    const std::string bytes = officialBytes();
    Protocols__Dispatching__EnvelopeContainer* container = protocols__dispatching__envelope_container__unpack(
        nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        const std::size_t size = protocols__dispatching__envelope_container__get_packed_size(container);
        protocols__dispatching__envelope_container__pack(container, out.data());
        benchmark::DoNotOptimize(size);
    }
    protocols__dispatching__envelope_container__free_unpacked(container, nullptr);
}
BENCHMARK(BM_ProtobufCPack);

void BM_OfficialParse(benchmark::State& state) {
    const std::string bytes = officialBytes();
    protocols::dispatching::EnvelopeContainer container;
    for (auto _ : state) {
        benchmark::DoNotOptimize(container.ParseFromString(bytes));
    }
}
BENCHMARK(BM_OfficialParse);

void BM_ProtobufCUnpack(benchmark::State& state) {
    const std::string bytes = officialBytes();
    for (auto _ : state) {
        Protocols__Dispatching__EnvelopeContainer* container = protocols__dispatching__envelope_container__unpack(
            nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
        benchmark::DoNotOptimize(container);
        protocols__dispatching__envelope_container__free_unpacked(container, nullptr);
    }
}
BENCHMARK(BM_ProtobufCUnpack);

}  // namespace

BENCHMARK_MAIN();
