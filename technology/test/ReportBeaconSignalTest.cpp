/*
 * Checks the bytes that ReportBeaconSignal::encode() produces, from three sides. An almost empty
 * signal is compared with its exact hex dump, fieldOrder() walks the raw bytes for the order of
 * the top-level fields, and SignalDecoder turns them back into text for the values. Both of the
 * last two are needed, because the decoded text runs by field number while the wire order is a
 * different one. The varint writer of ProtobufOutputStream is tested separately, as it appends
 * bytes in reverse.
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
#include "uem/ReportBeaconSignal.h"

namespace {

using technologytest::SignalDecoder;
using uem::ReportBeaconSignal;

// Two lowercase digits per byte, high half first, with a space between bytes and none at the ends:
// the bytes 0xac, 0x02 give "ac 02". A size of 0 gives an empty string and never touches the
// pointer.
std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
std::string hex(const std::vector<std::uint8_t>& bytes) { return hex(bytes.data(), bytes.size()); }

// The top-level field numbers in wire order, as the official library's
// stream reader walks them.
std::vector<int> fieldOrder(const std::vector<std::uint8_t>& bytes) {
    // The stream reads straight from the vector's memory without a copy, so the vector must stay
    // unchanged while the walk runs.
    google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<int> order;
    // ReadTag() returns 0 at the end of the input, which ends the loop. It does so as well for a
    // tag it can't read, so broken bytes can also show up as a list that is too short.
    while (const std::uint32_t tag = input.ReadTag()) {
        // A tag holds the field number above its low three bits, which are the wire type: c2 01 is
        // 194, that is field 24 (194 / 8) with type 2, a length-delimited value.
        order.push_back(static_cast<int>(google::protobuf::internal::WireFormatLite::GetTagFieldNumber(tag)));
        // A value that can't be skipped, such as one cut short, replaces the whole list by -1. No
        // field has that number, so a comparison fails instead of matching a partial list.
        if (!google::protobuf::internal::WireFormatLite::SkipField(&input, tag)) return {-1};
    }
    return order;
}

// The printed form of a nested text field. The value goes in as it stands, so a caller must pass
// it escaped the way the decoder prints it; the referer with quotes below does that.
std::string text(const std::string& value) { return "{ ccsid: 1209 value: \"" + value + "\" }"; }

// The groups of seven bits come out in the reverse of wire order. For 300 the low group is 0x2c,
// or 0xac with the continuation bit, and the rest is 2; on the wire that is "ac 02", here "02 ac".
// The largest value fills nine groups with 63 bits and leaves one bit for a tenth byte, the
// leading 01.
TEST(ReportBeaconSignalTest, VarintsAreAppendedBackToFront) {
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
        // varintSize() has to agree with what is really appended, or a length worked out with it
        // would be wrong. The stream is new for each value, so its size counts this varint alone.
        EXPECT_EQ(stream.size(), protostream::ProtobufOutputStream::varintSize(item.value)) << item.value;
    }
}

// Fields that were not set are still written, with their defaults. The default latency of -1 takes
// ten bytes, because a negative int32 is sign-extended to 64 bits before it becomes a varint.
TEST(ReportBeaconSignalTest, EmptyBeaconHasItsDocumentedBytes) {
    ReportBeaconSignal signal;
    // Four different bytes make the byte order visible: field 2 is a fixed 32-bit value, so it
    // ends the message as 04 03 02 01, lowest byte first.
    signal.agentId = 0x01020304;
    // An empty text is still a nested message of 5 bytes: 08 b9 09 is field 1 with 1209 (0x39 + 9
    // * 128), and 12 00 is field 2 with length 0.
    const std::string emptyText = "05 08 b9 09 12 00";
    // clang-format off
    EXPECT_EQ(hex(signal.encode()),
              "c2 01 " + emptyText +                       // 24 postBody
                  " 82 01 " + emptyText +                  // 16 detectionReasonHeader
                  " a8 01 00"                              // 21 applicationDetectionReason
                  " 52 " + emptyText +                     // 10 applicationName
                  " 9a 01 " + emptyText +                  // 19 visitId
                  " 2a " + emptyText +                     // 5 userAgent
                  " 32 " + emptyText +                     // 6 remoteIP
                  " 3a " + emptyText +                     // 7 referer
                  " 22 " + emptyText +                     // 4 sessionCookie
                  " 1a " + emptyText +                     // 3 queryString
                  " 40 ff ff ff ff ff ff ff ff ff 01"      // 8 latency -1
                  " 48 00"                                 // 9 xhrReceivedClusterTime
                  " c8 01 01"                              // 25 signalMessageType
                  " 15 04 03 02 01");                      // 2 agentId
    // clang-format on
}

TEST(ReportBeaconSignalTest, TheOfficialLibraryReadsEveryField) {
    const SignalDecoder decoder;
    std::string body = "$tvn=/shop|";
    // The length is given because the literal starts with a NUL; without it the string would be
    // empty. The three bytes also cover values that are not valid UTF-8.
    body += std::string("\0\xff\x7f", 3);
    // With 70014 bytes in all, the lengths of the body and of the text around it need three varint
    // bytes each, since two reach only to 16383.
    body += std::string(70000, 'b');
    ReportBeaconSignal signal;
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

    EXPECT_EQ(fieldOrder(bytes), (std::vector<int>{24, 16, 21, 10, 19, 5, 6, 7, 4, 3, 8, 9, 25, 2}));
    // The body is carried byte for byte, unparsed, after the text's tag and
    // length (2 + 3 bytes), its code page (3) and the value's tag and length (1 + 3).
    const std::string wire(bytes.begin(), bytes.end());
    EXPECT_EQ(wire.find(body), 12u);
    // Encoding the same object again must reflect the changed body. The short body also keeps the
    // expected text below free of 70000 letters and escaped bytes.
    signal.postBody = "B";
    EXPECT_EQ(decoder.decode(signal.encode()),
              "agentId: 4275878552 queryString " + text("type=js&flavor=post") + " sessionCookie " + text("S1|2") +
                  " userAgent " + text("Mozilla/5.0") + " remoteIP " + text("192.0.2.7") + " referer " +
                  text("https://Shop.Example/cart?x=\\\"1\\\"") +
                  " latency: 123 xhrReceivedClusterTime: 1765737000123 applicationName " + text("SHOP") +
                  " detectionReasonHeader " + text("X-Page") + " visitId " + text("V9") +
                  " applicationDetectionReason: 1 postBody " + text("B") + " signalMessageType: 1");
}

// Referer kind 1 gives detection reason 2, kind 2 gives reason 1, and other kinds, here 0 and 7,
// give 0. Field 16 is left out altogether for a mobile visit, even with a header set, and for the
// default application. The latency passes through unchanged, including 0, negative values and the
// largest int32.
TEST(ReportBeaconSignalTest, DetectionReasonVisitKindAndLatencyFollowTheRequest) {
    struct Case {
        const char* name;
        std::int32_t refererKind;
        const char* detectionHeader;
        bool mobile;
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
        ReportBeaconSignal signal;
        signal.refererKind = item.refererKind;
        signal.detectionHeader = item.detectionHeader;
        signal.mobileVisit = item.mobile;
        signal.defaultApplication = item.defaultApplication;
        signal.latency = item.latency;
        const std::string empty = text("");
        const std::string decoded = decoder.decode(signal.encode());
        const std::string head = "agentId: 0 queryString " + empty + " sessionCookie " + empty + " userAgent " + empty +
                                 " remoteIP " + empty + " referer " + empty + " ";
        // This must stop the test on a mismatch, since substr() below throws when the text is
        // shorter than the head.
        ASSERT_EQ(decoded.compare(0, head.size(), head), 0) << decoded;
        std::string rest = decoded.substr(head.size());
        // Leave out the texts that every case writes empty.
        for (const std::string& fixed : {std::string(" xhrReceivedClusterTime: 0 applicationName ") + empty,
                                         std::string(" visitId ") + empty, std::string(" postBody ") + empty}) {
            // Each removed piece starts with its space and ends without one, so single spaces
            // remain between the fields that are left and the rest can be compared as one string.
            const std::size_t at = rest.find(fixed);
            ASSERT_NE(at, std::string::npos) << fixed << " in " << rest;
            rest.erase(at, fixed.size());
        }
        EXPECT_EQ(rest, item.expected);
    }
}

}  // namespace
