// A 4 KB browser agent report beacon (a classic-form query with the cookies,
// page URL, visit id and application, then a '$'-separated body): reading its
// own items with the beacon parser, and encoding the UEM signal message that
// forwards it, against the official library's SerializeToArray of the same
// message (the baseline) and, for scale, the official library building that
// message from the same texts and serialising it. The same for the newer
// (NG) beacon with that body and ten captured request headers. Counters: ns
// per call and bytes/s of the beacon (parse) or the message (encode,
// serialise).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SignalEncodingBench.h"
#include "protocols/messages.pb.h"
#include "uem/JSBeaconParser.h"
#include "uem/UemSignal.h"

namespace {

namespace pm = protocols::messages;

const std::string& beaconQuery() {
    static const std::string query =
        "qvCookie=v_4_srv_12_sn_8F3A2C1B9E7D4F60A1B2C3D4E5F60718%7C1;qvLatC=123p45;"
        "referer=https%3A%2F%2Fshop.example%2Fcart%3Fitem%3D42;visitID=VKHQUAMMRPCFKAOUPRHHCWJQHNCPMPKP-0;"
        "app=ea7c4b59f27d43eb";
    return query;
}

// Action records as the browser agent sends them, up to 4 KB with the query.
const std::string& beaconBody() {
    static const std::string body = [] {
        const std::string tail = "$fId=456789$v=10137$vID=1700000000000ABCDEF$time=1700000000789";
        const std::size_t size = 4096 - beaconQuery().size() - tail.size();
        std::string text = "$svrid=12$a=1%7C1%7C_load_%7C_load_%7C-%7C1700000000123%7C1700000000456%7C33";
        for (int i = 0; text.size() < size; ++i) {
            text += "%2C2%7C" + std::to_string(i + 2) + "%7Cclick%20on%20%22Add%20to%20cart%22%7CC%7C-%7C" +
                    std::to_string(1700000000500LL + i) + "%7C" + std::to_string(1700000000600LL + i) + "%7C" +
                    std::to_string(i % 97);
        }
        text.resize(size);
        return text + tail;
    }();
    return body;
}

uem::UemSignal signalOf(const uem::JSBeaconParser& parser) {
    uem::UemSignal signal;
    signal.agentId = 0x12345678u;
    signal.receivedClusterTime = 1700000001000LL;
    signal.latency = 123;
    signal.queryString = beaconQuery();
    signal.sessionText = parser.getSessionCookie();
    signal.referer = parser.getReferer();
    signal.refererKind = 1;
    signal.remoteIp = "203.0.113.7";
    signal.userAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
    signal.visitId = parser.getVisitId();
    signal.applicationId = parser.getApp();
    signal.postBody = beaconBody();
    return signal;
}

// The newer beacon: no latency, the visit after the application, and ten
// request headers a browser sends, captured.
uem::UemSignal signalNGOf(const uem::JSBeaconParser& parser) {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Accept-Language", "en-GB,en-US;q=0.9,en;q=0.8,de;q=0.7"},
        {"Content-Type", "text/plain;charset=UTF-8"},
        {"Origin", "https://shop.example"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"X-Forwarded-For", "203.0.113.7, 198.51.100.23"},
        {"X-Request-Id", "6f1d2c3b-4a5e-4f60-8a71-9b2c3d4e5f60"},
        {"Sec-CH-UA", "\"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\""},
    };
    uem::UemSignal signal = signalOf(parser);
    signal.beacon = uem::UemSignal::Beacon::NG;
    for (const auto& header : headers) signal.requestHeaders.emplace_back(header.first, header.second);
    return signal;
}

const uem::JSBeaconParser& parsedBeacon() {
    static const uem::JSBeaconParser parser = [] {
        uem::JSBeaconParser parsed("qvCookie", "qvLatC");
        parsed.parse(nullptr, beaconQuery(), beaconBody());
        return parsed;
    }();
    return parser;
}

// The same message through the official library's generated class.
pm::UemSignalMessage officialOf(const uem::UemSignal& signal) {
    pm::UemSignalMessage message;
    message.set_agentid(signal.agentId);
    message.set_signalmessagetype(pm::UEM_SIGNAL_BROWSER_VISIT);
    message.set_xhrreceivedclustertime(signal.receivedClusterTime);
    if (signal.beacon == uem::UemSignal::Beacon::REPORT) message.set_latency(signal.latency);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_querystring, signal.queryString);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_sessioncookie, signal.sessionText);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_referer, signal.referer);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_remoteip, signal.remoteIp);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_useragent, signal.userAgent);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_visitid, signal.visitId);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_applicationname, signal.applicationId);
    message.set_applicationdetectionreason(pm::APPLICATION_DETECTION_BEACON);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_detectionreasonheader, signal.detectionHeader);
    signalbench::setText(message, &pm::UemSignalMessage::mutable_postbody, signal.postBody);
    for (const uem::UemSignal::Capture& header : signal.requestHeaders) {
        pm::StringAttribute* attribute = message.add_beaconrequestheaders();
        attribute->mutable_key()->set_ccsid(1209);
        attribute->mutable_key()->set_value(header.first.data(), header.first.size());
        attribute->mutable_value()->set_ccsid(1209);
        attribute->mutable_value()->set_value(header.second.data(), header.second.size());
    }
    return message;
}

using signalbench::setBytes;

void BM_ParseBeacon(benchmark::State& state) {
    uem::JSBeaconParser parser("qvCookie", "qvLatC");
    for (auto _ : state) {
        parser.parse(nullptr, beaconQuery(), beaconBody());
        benchmark::DoNotOptimize(parser.getServerId());
    }
    if (parser.getServerId() != 12 || parser.getApp() != "ea7c4b59f27d43eb" || parser.getLatencyCookie() != "123p45") {
        state.SkipWithError("the beacon did not parse as expected");
    }
    setBytes(state, beaconQuery().size() + beaconBody().size());
}
BENCHMARK(BM_ParseBeacon);

using SignalOf = uem::UemSignal (*)(const uem::JSBeaconParser&);

void BM_EncodeSignal(benchmark::State& state, SignalOf signalOf) {
    signalbench::encode<pm::UemSignalMessage>(state, signalOf(parsedBeacon()), &officialOf);
}
BENCHMARK_CAPTURE(BM_EncodeSignal, report, &signalOf);
BENCHMARK_CAPTURE(BM_EncodeSignal, ng, &signalNGOf);

void BM_OfficialSerializeToArray(benchmark::State& state, SignalOf signalOf) {
    signalbench::officialSerializeToArray(state, officialOf(signalOf(parsedBeacon())));
}
BENCHMARK_CAPTURE(BM_OfficialSerializeToArray, report, &signalOf);
BENCHMARK_CAPTURE(BM_OfficialSerializeToArray, ng, &signalNGOf);

void BM_OfficialBuildAndSerialize(benchmark::State& state, SignalOf signalOf) {
    signalbench::officialBuildAndSerialize(state, signalOf(parsedBeacon()), &officialOf);
}
BENCHMARK_CAPTURE(BM_OfficialBuildAndSerialize, report, &signalOf);
BENCHMARK_CAPTURE(BM_OfficialBuildAndSerialize, ng, &signalNGOf);

}  // namespace

BENCHMARK_MAIN();
