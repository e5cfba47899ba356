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

#include "SignalEncodingBench.h"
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

// The same message through the official library's generated class.
pm::QvangMobileSignalMessage officialOf(const uem::MobileSignal& signal) {
    pm::QvangMobileSignalMessage message;
    signalbench::setText(message, &pm::QvangMobileSignalMessage::mutable_requesturl, signal.requestUrl);
    signalbench::setText(message, &pm::QvangMobileSignalMessage::mutable_query, signal.query);
    signalbench::setText(message, &pm::QvangMobileSignalMessage::mutable_applicationname, signal.applicationId);
    signalbench::setText(message, &pm::QvangMobileSignalMessage::mutable_remoteip, signal.remoteIp);
    message.set_starttimestamp(signal.startTimeStamp);
    message.set_crashreportstate(pm::MOBILE_CRASH_REPORT_ATTACHED);
    message.set_crashreport(signal.crashReport->data(), signal.crashReport->size());
    return message;
}

void BM_EncodeMobileSignal(benchmark::State& state) {
    signalbench::encode<pm::QvangMobileSignalMessage>(state, signal(), &officialOf);
}
BENCHMARK(BM_EncodeMobileSignal);

void BM_OfficialSerializeToArray(benchmark::State& state) {
    signalbench::officialSerializeToArray(state, officialOf(signal()));
}
BENCHMARK(BM_OfficialSerializeToArray);

void BM_OfficialBuildAndSerialize(benchmark::State& state) {
    signalbench::officialBuildAndSerialize(state, signal(), &officialOf);
}
BENCHMARK(BM_OfficialBuildAndSerialize);

}  // namespace

BENCHMARK_MAIN();
