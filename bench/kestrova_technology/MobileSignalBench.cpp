// A mobile beacon with a 16 KB body forwarded as a mobile signal message:
// encoding it with the agent's encoder against the official library's
// SerializeToArray of the same message (the baseline) and, for scale, the
// official library building that message from the same texts and
// serialising it. Counters: ns per call and bytes/s of the message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/messages.pb.h"
#include "uem/MobileSignal.h"

namespace {

namespace pm = protocols::messages;

// Binary payload bytes as a mobile agent posts them.
const std::string& beaconBody() {
    static const std::string body = [] {
        std::string text(16384, '\0');
        std::uint32_t state = 0x9e3779b9u;
        for (char& c : text) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        return text;
    }();
    return body;
}

uem::MobileSignal signal() {
    uem::MobileSignal signal;
    signal.requestUrl = "https://shop.example/app/corvaLineMonitor";
    signal.query = "type=m&srvid=12&app=ea7c4b59f27d43eb&va=7.2.5.1042&tt=maandroid&ns=1";
    signal.applicationId = "ea7c4b59f27d43eb";
    signal.remoteIp = "203.0.113.7";
    signal.startTimeStamp = 1700000001000LL;
    signal.crashReportState = uem::MobileSignal::ATTACHED;
    signal.crashReport = beaconBody();
    return signal;
}

void setText(pm::QvangMobileSignalMessage& message,
             protocols::dispatching::String* (pm::QvangMobileSignalMessage::*field)(), std::string_view value) {
    protocols::dispatching::String* text = (message.*field)();
    text->set_ccsid(1209);
    text->set_value(value.data(), value.size());
}

// The same message through the official library's generated class.
pm::QvangMobileSignalMessage officialOf(const uem::MobileSignal& signal) {
    pm::QvangMobileSignalMessage message;
    setText(message, &pm::QvangMobileSignalMessage::mutable_requesturl, signal.requestUrl);
    setText(message, &pm::QvangMobileSignalMessage::mutable_query, signal.query);
    setText(message, &pm::QvangMobileSignalMessage::mutable_applicationname, signal.applicationId);
    setText(message, &pm::QvangMobileSignalMessage::mutable_remoteip, signal.remoteIp);
    message.set_starttimestamp(signal.startTimeStamp);
    message.set_crashreportstate(pm::MOBILE_CRASH_REPORT_ATTACHED);
    message.set_crashreport(signal.crashReport->data(), signal.crashReport->size());
    return message;
}

void setBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_EncodeMobileSignal(benchmark::State& state) {
    const uem::MobileSignal mobile = signal();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = mobile.encode();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    // Both sides write the same message (in another field order).
    const std::vector<std::uint8_t> bytes = mobile.encode();
    pm::QvangMobileSignalMessage decoded;
    if (!decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        decoded.SerializeAsString() != officialOf(mobile).SerializeAsString()) {
        state.SkipWithError("the encoder wrote another message");
    }
    setBytes(state, size);
}
BENCHMARK(BM_EncodeMobileSignal);

void BM_OfficialSerializeToArray(benchmark::State& state) {
    const pm::QvangMobileSignalMessage message = officialOf(signal());
    const std::size_t size = message.ByteSizeLong();
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.SerializeToArray(out.data(), static_cast<int>(size)));
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, size);
}
BENCHMARK(BM_OfficialSerializeToArray);

void BM_OfficialBuildAndSerialize(benchmark::State& state) {
    const uem::MobileSignal mobile = signal();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string bytes = officialOf(mobile).SerializeAsString();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    setBytes(state, size);
}
BENCHMARK(BM_OfficialBuildAndSerialize);

}  // namespace

BENCHMARK_MAIN();
