/*
 * Pins the bytes that MobileSignal::encode produces, first as exact hex and then by reading them
 * back. Fields leave in descending number order, from the crash report in field 8 down to the
 * request URL in field 2, so the expected strings start with the highest field. SignalDecoder,
 * given a schema file and a message name, and the generated protobuf class do the reading back.
 * Members a test leaves alone show what the encoder writes by default.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SignalDecoder.h"
#include "protocols/messages.pb.h"
#include "uem/MobileSignal.h"

namespace {

using technologytest::fieldOrder;
using technologytest::hex;
using technologytest::SignalDecoder;
using technologytest::text;
using uem::MobileSignal;

TEST(MobileSignalTest, BeaconHasItsDocumentedBytes) {
    MobileSignal signal;
    signal.requestUrl = "http://h/m";
    signal.query = "type=m&app=A";
    signal.applicationId = "A1";
    signal.remoteIp = "1.2.3.4";
    signal.startTimeStamp = 5;
    signal.crashReportState = MobileSignal::ATTACHED;
    signal.crashReport = "abc";
    // clang-format off
    EXPECT_EQ(hex(signal.encode()), "42 03 " + hex("abc") +                           // 8 crashReport
                                        " 38 01"                                      // 7 crashReportState
                                        " 30 05"                                      // 6 startTimeStamp
                                        " 2a 0c 08 b9 09 12 07 " + hex("1.2.3.4") +   // 5 remoteIp
                                        " 22 07 08 b9 09 12 02 " + hex("A1") +        // 4 applicationName
                                        " 1a 11 08 b9 09 12 0c " + hex("type=m&app=A") +  // 3 query
                                        " 12 0f 08 b9 09 12 0a " + hex("http://h/m"));    // 2 requestUrl
    // clang-format on
}

// Empty texts and a zero time stamp are still written. A time of -1 goes out as a 64-bit two's
// complement number, which fills the ten bytes a varint can take at most.
TEST(MobileSignalTest, LengthsAndTimeStampsTakeTheirVarintSizes) {
    struct Case {
        const char* name;
        std::string url;
        std::int64_t time;
        const char* tail;  // the wire bytes from field 6 on
    } cases[] = {
        {"empty text", "", 0,
         "30 00 2a 05 08 b9 09 12 00 22 05 08 b9 09 12 00 1a 05 08 b9 09 12 00 12 05 08 b9 09 12 00"},
        {"negative time stamp", "", -1,
         "30 ff ff ff ff ff ff ff ff ff 01 2a 05 08 b9 09 12 00 22 05 08 b9 09 12 00 1a 05 08 b9 09 12 00 12 05 08 b9 "
         "09 12 00"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        MobileSignal signal;
        signal.requestUrl = item.url;
        signal.startTimeStamp = item.time;
        EXPECT_EQ(hex(signal.encode()), item.tail);
    }
    // 200 bytes: a two-byte value length inside a 206-byte text.
    const std::string url(200, 'u');
    MobileSignal signal;
    signal.requestUrl = url;
    const std::string wire = hex(signal.encode());
    // Field 2 is written last, so the URL ends the text. The nine bytes before it take three
    // characters each with their space, which gives 27. The nested length is 3 + 1 + 2 + 200 =
    // 206, or ce 01.
    EXPECT_EQ(wire.substr(wire.size() - hex(url).size() - 27), "12 ce 01 08 b9 09 12 c8 01 " + hex(url));
}

TEST(MobileSignalTest, TheOfficialLibraryReadsEveryField) {
    const SignalDecoder decoder("mobilesignal.proto", "QvangMobileSignalMessage");
    std::string payload(16384, 'p');
    // The explicit length 4 keeps the leading NUL, which would otherwise end the literal. The
    // payload stays at 16384 bytes, the smallest size whose varint length needs three bytes.
    payload.replace(100, 4, std::string("\0\xff\x7f\n", 4));
    MobileSignal signal;
    signal.requestUrl = "https://shop.example/app/corvaLineMonitor";
    signal.query = "crash&{o:c|b:My App|v:1}";
    signal.applicationId = "MOBILE-1";
    signal.remoteIp = "2001:db8::7";
    signal.startTimeStamp = 1765737000123;
    signal.crashReportState = MobileSignal::ATTACHED;
    signal.crashReport = payload;
    const std::vector<std::uint8_t> bytes = signal.encode();
    EXPECT_EQ(fieldOrder(bytes), (std::vector<int>{8, 7, 6, 5, 4, 3, 2}));
    // The payload follows its tag and three-byte length unchanged.
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + payload.size()), payload);

    signal.crashReport = "B";
    EXPECT_EQ(decoder.decode(signal.encode()),
              "requestUrl " + text("https://shop.example/app/corvaLineMonitor") + " query " +
                  text("crash&{o:c|b:My App|v:1}") + " applicationName " + text("MOBILE-1") + " remoteIp " +
                  text("2001:db8::7") + " startTimeStamp: 1765737000123 crashReportState: 1 crashReport: \"B\"");
}

TEST(MobileSignalTest, CrashReportStateAndPayloadAreWrittenOnlyWhenGiven) {
    struct Case {
        MobileSignal::CrashReportState state;
        bool payload;
        std::vector<int> order;
    } cases[] = {
        {MobileSignal::NONE, false, {6, 5, 4, 3, 2}},
        {MobileSignal::LIMIT_REACHED, false, {7, 6, 5, 4, 3, 2}},
        {MobileSignal::TOO_LARGE, false, {7, 6, 5, 4, 3, 2}},
        // An empty body is still a payload.
        {MobileSignal::ATTACHED, true, {8, 7, 6, 5, 4, 3, 2}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.state);
        MobileSignal signal;
        signal.crashReportState = item.state;
        // An empty string differs from an unset member: field 8 is then written with length zero.
        if (item.payload) signal.crashReport = "";
        const std::vector<std::uint8_t> bytes = signal.encode();
        EXPECT_EQ(fieldOrder(bytes), item.order);
        // The agent's own schema knows every state it writes.
        protocols::messages::QvangMobileSignalMessage decoded;
        ASSERT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(decoded.has_crashreportstate(), item.state != MobileSignal::NONE);
        EXPECT_EQ(static_cast<int>(decoded.crashreportstate()), static_cast<int>(item.state));
        EXPECT_EQ(decoded.has_crashreport(), item.payload);
        // Parsing succeeds even with field numbers the schema lacks, so they have to be looked for
        // here.
        EXPECT_TRUE(decoded.unknown_fields().empty());
    }
}

}  // namespace
