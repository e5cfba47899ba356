/*
 * Checks the bytes that UemSignal::encode writes for its two kinds of beacon, and the varints of
 * the output stream. A test sets fields on a signal, encodes it and compares the result as hex
 * bytes, as a list of field numbers or as the text SignalDecoder makes of it. The hex and the
 * field list pin the wire order, which the decoded text does not show. Some tests change one
 * signal step by step, so later expectations depend on the earlier assignments.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SignalDecoder.h"
#include "protostream/ProtobufOutputStream.h"
#include "uem/UemSignal.h"

namespace {

using technologytest::fieldOrder;
using technologytest::hex;
using technologytest::SignalDecoder;
using technologytest::text;
using uem::UemSignal;
using Capture = UemSignal::Capture;

// An empty text field's bytes after its tag, and the empty texts of the
// request (userAgent, remoteIP, referer, sessionCookie, queryString) in the
// wire order both beacons share.
const std::string emptyText = "05 08 b9 09 12 00";
// Each text has a one-byte tag, field number * 8 + 2: field 5 gives 2a, 6 gives 32, 7 gives 3a, 4
// gives 22 and 3 gives 1a. This constant must stay below emptyText, since globals of one file are
// initialised in the order they are defined.
const std::string requestTexts =
    " 2a " + emptyText + " 32 " + emptyText + " 3a " + emptyText + " 22 " + emptyText + " 1a " + emptyText;
// Both beacons begin with the body, the detection header and the detection
// reason (here empty and 0), and end with the cluster time 0, a browser visit
// and the agent id 0x01020304.
const std::string bodyAndDetection = "c2 01 " + emptyText + " 82 01 " + emptyText + " a8 01 00";
// 48 is the tag of field 9 and c8 01 that of field 25, both varints. 15 is field 2 with a fixed
// four-byte value, lowest byte first.
const std::string timeVisitAndAgent = " 48 00 c8 01 01 15 04 03 02 01";

// The stream holds the highest group of seven bits first, the reverse of the usual wire form. 300
// is 2 * 128 + 44, which reads ac 02 on the wire and 02 ac here. The largest value needs ten
// bytes: nine groups of seven bits and one bit left over.
TEST(UemSignalTest, VarintsAreAppendedBackToFront) {
    struct Case {
        std::uint64_t value;
        const char* appended;
    } cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "01 80"},
        {300, "02 ac"},
        {std::numeric_limits<std::uint64_t>::max(), "01 ff ff ff ff ff ff ff ff ff"},
    };
    for (const Case& item : cases) {
        protostream::ProtobufOutputStream stream(0);
        stream.appendVarint(item.value);
        EXPECT_EQ(hex(stream.data(), stream.size()), item.appended) << item.value;
        // varintSize has to agree with the bytes really appended on both sides of a limit: 1 for
        // 127, 2 for 128.
        EXPECT_EQ(stream.size(), protostream::ProtobufOutputStream::varintSize(item.value)) << item.value;
    }
}

// Unset fields are written too: empty texts keep their code page and an empty value, and zeros
// keep their tag. The latency of -1 is extended to 64 bits and so takes ten bytes.
TEST(UemSignalTest, EmptyBeaconHasItsDocumentedBytes) {
    UemSignal signal;
    // Four different bytes make the byte order visible in the expected 04 03 02 01.
    signal.agentId = 0x01020304;
    // clang-format off
    EXPECT_EQ(hex(signal.encode()),
              bodyAndDetection +                           // 24, 16, 21
                  " 52 " + emptyText +                     // 10 applicationName
                  " 9a 01 " + emptyText +                  // 19 visitId
                  requestTexts +                           // 5, 6, 7, 4, 3
                  " 40 ff ff ff ff ff ff ff ff ff 01" +    // 8 latency -1
                  timeVisitAndAgent);                      // 9, 25, 2
    // clang-format on
}

TEST(UemSignalTest, TheOfficialLibraryReadsEveryField) {
    const SignalDecoder decoder;
    std::string body = "$tvn=/shop|";
    // The explicit length is needed because the zero byte would otherwise end the text. With the
    // 11 characters before it and the 70000 after it the body has 70014 bytes, more than the 16383
    // that fit a two-byte length.
    body += std::string("\0\xff\x7f", 3);
    body += std::string(70000, 'b');
    UemSignal signal;
    // The top bit is set, so a signed reading would show a negative number instead of 4275878552.
    signal.agentId = 0xfedcba98u;
    signal.receivedClusterTime = 1765737000123;
    signal.latency = 123;
    signal.queryString = "type=js&flavor=post";
    signal.sessionText = "S1|2";
    signal.referer = "https://Shop.Example/cart?x=\"1\"";
    signal.refererKind = 2;
    signal.detectionHeader = "X-Page";
    signal.remoteIp = "192.0.2.7";
    signal.userAgent = "Mozilla/5.0";
    signal.visitId = "V9";
    signal.applicationId = "SHOP";
    signal.postBody = body;
    const std::vector<std::uint8_t> bytes = signal.encode();

    // Field numbers in wire order. They are not ascending, so this list has to change together
    // with the order in which the encoder writes.
    EXPECT_EQ(fieldOrder(bytes), (std::vector<int>{24, 16, 21, 10, 19, 5, 6, 7, 4, 3, 8, 9, 25, 2}));
    // The body is carried byte for byte, unparsed, after the text's tag and
    // length (2 + 3 bytes), its code page (3) and the value's tag and length (1 + 3).
    const std::string wire(bytes.begin(), bytes.end());
    EXPECT_EQ(wire.find(body), 12u);
    // The decoded text lists the fields by ascending number, whatever their wire order. A
    // one-letter body keeps that expectation readable. The quotes of the referer come back
    // escaped.
    signal.postBody = "B";
    EXPECT_EQ(decoder.decode(signal.encode()),
              "agentId: 4275878552 queryString " + text("type=js&flavor=post") + " sessionCookie " + text("S1|2") +
                  " userAgent " + text("Mozilla/5.0") + " remoteIP " + text("192.0.2.7") + " referer " +
                  text("https://Shop.Example/cart?x=\\\"1\\\"") +
                  " latency: 123 xhrReceivedClusterTime: 1765737000123 applicationName " + text("SHOP") +
                  " detectionReasonHeader " + text("X-Page") + " visitId " + text("V9") +
                  " applicationDetectionReason: 1 postBody " + text("B") + " signalMessageType: 1");
}

TEST(UemSignalTest, DetectionReasonVisitKindAndLatencyFollowTheRequest) {
    struct Case {
        const char* name;
        // Kind 1 is written as reason 2 and kind 2 as reason 1. Kind 0 and an unknown one such as
        // 7 both give 0.
        std::int32_t refererKind;
        const char* detectionHeader;
        // A mobile visit changes the message type from 1 to 2 and drops the detection header, even
        // when one is set. The reason is still written.
        bool mobile;
        // The default application drops the detection header as well, but keeps message type 1.
        bool defaultApplication;
        std::int32_t latency;
        const char* expected;  // the decoded fields 8, 16, 21 and 25
    } cases[] = {
        {"referer from the beacon", 1, "", false, false, -1,
         "latency: -1 detectionReasonHeader { ccsid: 1209 value: \"\" } applicationDetectionReason: 2 "
         "signalMessageType: 1"},
        {"referer from a header", 2, "X-Page", false, false, 0,
         "latency: 0 detectionReasonHeader { ccsid: 1209 value: \"X-Page\" } applicationDetectionReason: 1 "
         "signalMessageType: 1"},
        {"no referer", 0, "", false, false, 2147483647,
         "latency: 2147483647 detectionReasonHeader { ccsid: 1209 value: \"\" } applicationDetectionReason: 0 "
         "signalMessageType: 1"},
        {"unknown referer kind", 7, "", false, false, 5,
         "latency: 5 detectionReasonHeader { ccsid: 1209 value: \"\" } applicationDetectionReason: 0 "
         "signalMessageType: 1"},
        {"mobile visit", 2, "X-Page", true, false, -7,
         "latency: -7 applicationDetectionReason: 1 signalMessageType: 2"},
        {"default application", 1, "", false, true, 9, "latency: 9 applicationDetectionReason: 2 signalMessageType: 1"},
    };
    const SignalDecoder decoder;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        UemSignal signal;
        signal.refererKind = item.refererKind;
        signal.detectionHeader = item.detectionHeader;
        signal.mobileVisit = item.mobile;
        signal.defaultApplication = item.defaultApplication;
        signal.latency = item.latency;
        const std::string empty = text("");
        const std::string decoded = decoder.decode(signal.encode());
        // Fields 2 to 7 are the same in all cases and come first in the decoded text. Checking
        // them as a prefix lets the table hold only what varies.
        const std::string head = "agentId: 0 queryString " + empty + " sessionCookie " + empty + " userAgent " + empty +
                                 " remoteIP " + empty + " referer " + empty + " ";
        ASSERT_EQ(decoded.compare(0, head.size(), head), 0) << decoded;
        std::string rest = decoded.substr(head.size());
        // Leave out the texts that every case writes empty.
        for (const std::string& fixed : {std::string(" xhrReceivedClusterTime: 0 applicationName ") + empty,
                                         std::string(" visitId ") + empty, std::string(" postBody ") + empty}) {
            // Each fixed text starts with a blank and ends without one, so cutting it out leaves
            // single blanks between the remaining fields. The ASSERT matters because erase throws
            // when given npos.
            const std::size_t at = rest.find(fixed);
            ASSERT_NE(at, std::string::npos) << fixed << " in " << rest;
            rest.erase(at, fixed.size());
        }
        EXPECT_EQ(rest, item.expected);
    }
}

TEST(UemSignalTest, BeaconNGHasItsOwnFieldsAndWireOrder) {
    UemSignal signal;
    signal.beacon = UemSignal::Beacon::NG;
    signal.agentId = 0x01020304;
    // Set only to show that this beacon does not write it: field 8 is missing from the bytes
    // below.
    signal.latency = 5;
    // A capture is a nested message of 16 bytes (hex 10): key and value each take a tag, a length
    // and 6 bytes of text, so 2 * (2 + 6).
    signal.requestHeaders = {Capture("H", "h")};
    signal.cookies = {Capture("C", "c")};
    // clang-format off
    EXPECT_EQ(hex(signal.encode()),
              "ba 01 10 0a 06 08 b9 09 12 01 43 12 06 08 b9 09 12 01 63"  // 23 beaconCookies {C: c}
              " b2 01 10 0a 06 08 b9 09 12 01 48 12 06 08 b9 09 12 01 68"  // 22 beaconRequestHeaders {H: h}
              " " + bodyAndDetection +                                      // 24, 16, 21
                  " 9a 01 " + emptyText +                                   // 19 visitId
                  " 52 " + emptyText +                                      // 10 applicationName
                  requestTexts +                                            // 5, 6, 7, 4, 3; no latency
                  timeVisitAndAgent);                                       // 9, 25, 2
    // clang-format on

    // Captures keep their list order; the visit id and the detection header
    // come and go with the beacon; a mobile visit keeps the header.
    signal.requestHeaders = {Capture("X-A", "1"), Capture("X-B", "2")};
    signal.cookies = {Capture("c1", "x"), Capture("c2", "y")};
    signal.mobileVisit = true;
    EXPECT_EQ(fieldOrder(signal.encode()),
              (std::vector<int>{23, 23, 22, 22, 24, 16, 21, 19, 10, 5, 6, 7, 4, 3, 9, 25, 2}));
    signal.hasVisitId = false;
    signal.defaultApplication = true;
    signal.requestHeaders.clear();
    signal.cookies.clear();
    // Each missing number has its own cause: 19 goes with the visit id, 16 with the default
    // application, and 22 and 23 because an empty list writes nothing.
    EXPECT_EQ(fieldOrder(signal.encode()), (std::vector<int>{24, 21, 10, 5, 6, 7, 4, 3, 9, 25, 2}));
    const SignalDecoder decoder;
    // The field list shows only 22, 22 for two headers and would look the same with them swapped.
    // The decoded text proves which one comes first.
    signal.requestHeaders = {Capture("X-A", "1"), Capture("X-B", "2")};
    const std::string decoded = decoder.decode(signal.encode());
    EXPECT_NE(decoded.find("beaconRequestHeaders { key " + text("X-A") + " value " + text("1") +
                           " } beaconRequestHeaders { key " + text("X-B") + " value " + text("2") + " }"),
              std::string::npos)
        << decoded;
}

}  // namespace
