// The three loops every signal message benchmark runs: the agent's encoder
// (checked against the official library's bytes of the same message), the
// official library's SerializeToArray of a built message (the baseline), and
// the official library building and serialising the message for scale.
// Counters: ns per call and bytes/s of the message. Benchmark-only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/dispatching.pb.h"

namespace signalbench {

inline void setBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}

// A UTF-8 text field of an official message.
template <class Message>
void setText(Message& message, protocols::dispatching::String* (Message::*field)(), std::string_view value) {
    protocols::dispatching::String* text = (message.*field)();
    text->set_ccsid(1209);
    text->set_value(value.data(), value.size());
}

// Requires: `officialOf(signal)` builds the same message as `signal.encode()`
// writes (in any field order).
template <class Message, class Signal, class OfficialOf>
void encode(benchmark::State& state, const Signal& signal, OfficialOf officialOf) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = signal.encode();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    const std::vector<std::uint8_t> bytes = signal.encode();
    Message decoded;
    if (!decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        decoded.SerializeAsString() != officialOf(signal).SerializeAsString()) {
        state.SkipWithError("the encoder wrote another message");
    }
    setBytes(state, size);
}

template <class Message>
void officialSerializeToArray(benchmark::State& state, const Message& message) {
    const std::size_t size = message.ByteSizeLong();
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.SerializeToArray(out.data(), static_cast<int>(size)));
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, size);
}

template <class Signal, class OfficialOf>
void officialBuildAndSerialize(benchmark::State& state, const Signal& signal, OfficialOf officialOf) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string bytes = officialOf(signal).SerializeAsString();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    setBytes(state, size);
}

}  // namespace signalbench
