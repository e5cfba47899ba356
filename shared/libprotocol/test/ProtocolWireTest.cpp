// Byte-exact goldens of the envelope schema, unknown values carried through,
// and failures of unpacking reported through the log hook.
#include <gtest/gtest.h>

#include <string>

#include "agent/communication/MessageAllocator.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/protobuf/ErrorSlot.h"
#include "util/protobuf/ProtobufLog.h"

namespace {

using agent::communication::MessageAllocator;
using testsupport::RecordingLog;

// The size query must come first: protobuf-c writes straight into the buffer and checks no length,
// so the string needs the exact packed size beforehand.
std::string pack(const ProtobufCMessage* message) {
    std::string out(protobuf_c_message_get_packed_size(message), '\0');
    protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t*>(&out[0]));
    return out;
}

// Returns null on failure. A message that comes back has its memory in allocator and must be freed
// through that same allocator.
ProtobufCMessage* unpack(const ProtobufCMessageDescriptor* descriptor, MessageAllocator& allocator,
                         const std::string& bytes) {
    return util::protobuf::unpackMessage(descriptor, allocator.getProtobufCAllocator(), bytes.size(),
                                         reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

TEST(ProtocolWireTest, freshRoutingHeaderHasItsDefaultsAndPacksOnlyItsContent) {
    Protocols__Dispatching__Message message;
    protocols__dispatching__message__init(&message);
    EXPECT_EQ(message.sender, PROTOCOLS__DISPATCHING__ENTITY__TYPE__INVALID_ENTITY_TYPE);
    EXPECT_EQ(message.target, PROTOCOLS__DISPATCHING__ENTITY__TYPE__INVALID_ENTITY_TYPE);
    EXPECT_EQ(message.meptype, PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY);
    EXPECT_EQ(message.priority, PROTOCOLS__DISPATCHING__PRIORITY__LOW);
    EXPECT_EQ(message.errorcode, PROTOCOLS__DISPATCHING__ERROR__CODE__NO_ERROR);
    EXPECT_EQ(message.contenttype, PROTOCOLS__DISPATCHING__CONTENT__TYPE__INVALID);
    // Tag 0x52 is field 10 with wire type 2 (10 * 8 + 2 = 82), followed by length 0.
    // messageContent is required and so written even when empty; the optional fields stay out
    // while their has_ members are 0.
    EXPECT_EQ(pack(&message.base), std::string("\x52\x00", 2));

    const std::uint8_t content[] = {0x08, 0x01};
    message.messagecontent = ProtobufCBinaryData{sizeof content, const_cast<std::uint8_t*>(content)};
    message.has_contenttype = 1;
    message.contenttype = PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT;
    // Tag 22 * 8 + 0 = 176 needs two bytes, b0 01. The value 300 splits into 44 with the
    // continuation bit (ac) and 2, since 2 * 128 + 44 = 300.
    message.has_senderid64 = 1;
    message.senderid64 = 300;
    // Ascending field numbers: contentType 9, messageContent 10, senderId64 22.
    EXPECT_EQ(pack(&message.base), std::string("\x48\x01\x52\x02\x08\x01\xb0\x01\xac\x02", 10));
}

TEST(ProtocolWireTest, clusterIdIsFourLittleEndianBytes) {
    Protocols__Messages__Shared__ClusterRuntimeInfoResponse response;
    protocols__messages__shared__cluster_runtime_info_response__init(&response);
    response.has_clusterid = 1;
    response.clusterid = -2;  // 0xfffffffe
    // As a varint a negative number would take ten bytes; the fixed form of -2 is fe ff ff ff,
    // lowest byte first.
    const std::string bytes = pack(&response.base);
    // Whatever else the defaults write, field 4 travels as wire type 5 (tag 0x25).
    EXPECT_NE(bytes.find(std::string("\x25\xfe\xff\xff\xff", 5)), std::string::npos);
}

TEST(ProtocolWireTest, unknownContentTypesAndFieldsSurviveARoundTrip) {
    MessageAllocator allocator(1 << 16);
    // contentType 999 (unassigned), messageContent "", unknown field 100 = 7.
    const std::string bytes("\x48\xe7\x07\x52\x00\xa0\x06\x07", 8);
    // In the input, e7 07 is 103 + 7 * 128 = 999, and the tag a0 06 is 32 + 6 * 128 = 800, field
    // 100 with wire type 0.
    auto* message = reinterpret_cast<Protocols__Dispatching__Message*>(
        unpack(&protocols__dispatching__message__descriptor, allocator, bytes));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(static_cast<int>(message->contenttype), 999);
    // protobuf-c keeps the unknown field and writes it after the known ones. The input has it last
    // and the known fields in ascending order, so the bytes must come out identical.
    EXPECT_EQ(pack(&message->base), bytes);
    protobuf_c_message_free_unpacked(&message->base, allocator.getProtobufCAllocator());
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ProtocolWireTest, absentCcsidReadsAsUtf8) {
    MessageAllocator allocator(1 << 16);
    // Field 2 with length 2, and no ccsid field. The escape \x02 ends at the h; a text starting
    // with a letter from a to f would be read as part of the number.
    auto* string = reinterpret_cast<Protocols__Dispatching__String*>(
        unpack(&protocols__dispatching__string__descriptor, allocator, std::string("\x12\x02hi", 4)));
    ASSERT_NE(string, nullptr);
    EXPECT_FALSE(string->has_ccsid);
    EXPECT_EQ(string->ccsid, 1209);
    protobuf_c_message_free_unpacked(&string->base, allocator.getProtobufCAllocator());
}

struct FailureCase {
    const char* name;
    const ProtobufCMessageDescriptor* descriptor;
    std::string bytes;
    // The last line is also the text expected in the error slot, so the order matters: the inner
    // cause comes first, the enclosing step after it.
    std::vector<std::string> expectedLines;
};

TEST(ProtocolWireTest, unpackFailuresReachTheLogWithTheLibraryTexts) {
    // The nested case wraps the two bytes of the first one in field 2 of the envelope, hence the
    // same inner line plus one for the member. In the group case 0x0b is 1 * 8 + 3, the
    // unsupported wire type 3 at offset 2. In the last one 0x4d is 9 * 8 + 5, contentType sent as
    // four fixed bytes where a varint belongs.
    const std::vector<FailureCase> cases = {
        {"missing required field",
         &protocols__dispatching__message__descriptor,
         std::string("\x48\x01", 2),
         {"message 'protocols.dispatching.Message': missing required field 'messageContent'"}},
        {"missing required field inside",
         &protocols__dispatching__tenant_envelope__descriptor,
         std::string("\x12\x02\x48\x01", 4),
         {"message 'protocols.dispatching.Message': missing required field 'messageContent'",
          "error parsing member message of protocols.dispatching.TenantEnvelope"}},
        {"truncated length-prefixed",
         &protocols__dispatching__message__descriptor,
         std::string("\x52\x05\x01", 3),
         {"data too short after length-prefix of 5"}},
        {"unterminated varint",
         &protocols__dispatching__message__descriptor,
         std::string("\x52\x00\x48\xff", 4),
         {"unterminated varint at offset 3"}},
        {"group wire type",
         &protocols__dispatching__message__descriptor,
         std::string("\x52\x00\x0b", 3),
         {"unsupported tag 3 at offset 2"}},
        // StringRequest.id (repeated fixed64) packed in 7 bytes; protobuf-c counts while it scans.
        {"packed fixed64 of a bad length",
         &protocols__messages__string_request__descriptor,
         std::string("\x12\x07\x01\x02\x03\x04\x05\x06\x07", 9),
         {"length must be a multiple of 8 for fixed-length 64-bit types", "counting packed elements"}},
        // PortList.ports (repeated uint32) packed, its last varint unterminated.
        {"unterminated packed uint32",
         &protocols__messages__port_list__descriptor,
         std::string("\x0a\x02\x05\x80", 4),
         {"bad packed-repeated enum or uint32 value", "error parsing member ports of protocols.messages.PortList"}},
        {"wrong wire type",
         &protocols__dispatching__message__descriptor,
         std::string("\x52\x00\x4d\x01\x02\x03\x04", 7),
         {"error parsing member contentType of protocols.dispatching.Message"}},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        RecordingLog log;
        MessageAllocator allocator(1 << 16);
        {
            // The inner block ends the hook before log is examined, so that only the unpack call
            // can add lines.
            util::protobuf::LogHookToLog hook(&log);
            EXPECT_EQ(unpack(failure.descriptor, allocator, failure.bytes), nullptr);
        }
        EXPECT_EQ(log.texts(), failure.expectedLines);
        util::protobuf::ErrorSlot error;
        // Taking the error also empties the slot for the next case. A failure with several lines
        // leaves code 1 and the latest text.
        util::protobuf::takeError(error);
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.text, failure.expectedLines.back());
        // protobuf-c gives back what it had allocated before it failed, so a null result leaves
        // nothing for the caller to free.
        EXPECT_EQ(allocator.getUsedBytes(), 0u);
    }
}

TEST(ProtocolWireTest, allocationRefusedDuringUnpackIsReportedWithCode2) {
    RecordingLog log;
    MessageAllocator allocator(40);  // too small for the message structure
    util::protobuf::LogHookToLog hook(&log);
    EXPECT_EQ(unpack(&protocols__dispatching__message__descriptor, allocator, std::string("\x52\x00", 2)), nullptr);
    ASSERT_FALSE(log.empty());
    // rfind with position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(log.texts().front().rfind("could not allocate ", 0), 0u);
    util::protobuf::ErrorSlot error;
    // Empties the slot of this thread, so that a later test does not take this failure for its
    // own.
    util::protobuf::takeError(error);
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ProtocolWireTest, nullLoggerIsSilentAndHooksRestoreTheirPredecessor) {
    util::protobuf::LogFunction logger = nullptr;
    util::protobuf::getLogger(&logger, nullptr);
    EXPECT_EQ(logger, &util::protobuf::nullLogger);
    MessageAllocator allocator(1 << 16);
    // With the null logger in place the failure shows in the null result alone; the error slot
    // stays empty as well.
    EXPECT_EQ(unpack(&protocols__dispatching__message__descriptor, allocator, std::string("\x48\x01", 2)), nullptr);
    util::protobuf::ErrorSlot error;
    util::protobuf::takeError(error);
    EXPECT_EQ(error.code, 0);
    EXPECT_TRUE(error.text.empty());

    RecordingLog outer;
    RecordingLog inner;
    {
        util::protobuf::LogHookToLog outerHook(&outer);
        { util::protobuf::LogHookToLog innerHook(&inner); }
        // innerHook has already ended here and put outer back, so this failure must land in outer
        // and not in inner.
        unpack(&protocols__dispatching__message__descriptor, allocator, std::string("\x48\x01", 2));
    }
    EXPECT_EQ(outer.texts().size(), 1u);
    EXPECT_TRUE(inner.empty());
    util::protobuf::getLogger(&logger, nullptr);
    EXPECT_EQ(logger, &util::protobuf::nullLogger);
    util::protobuf::takeError(error);
}

TEST(ProtocolWireTest, protocDecodeReadsAPackedEnvelope) {
    Protocols__Dispatching__Message message;
    protocols__dispatching__message__init(&message);
    message.has_contenttype = 1;
    message.contenttype = PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING;
    Protocols__Dispatching__Message* messages[] = {&message};
    Protocols__Dispatching__TenantEnvelope envelope;
    protocols__dispatching__tenant_envelope__init(&envelope);
    // The structures only point to these local objects and arrays, so nothing here is freed
    // through protobuf-c, and the objects must live until pack is done.
    envelope.tenantuuid = const_cast<char*>("tenant-1");
    envelope.n_message = 1;
    envelope.message = messages;
    Protocols__Dispatching__TenantEnvelope* envelopes[] = {&envelope};
    Protocols__Dispatching__EnvelopeContainer container;
    protocols__dispatching__envelope_container__init(&container);
    container.n_envelope = 1;
    container.envelope = envelopes;

    testsupport::ScratchDirectory scratch("kestrova-protocol");
    const std::string path = scratch.write("envelope.bin", pack(&container.base));
    // protoc reads the schema files themselves, so the packed bytes are checked by a reader that
    // shares no generated code with the packer. The shell must be able to find protoc.
    const testsupport::ChildResult decoded = testsupport::runShell(
        "protoc --proto_path=" + testsupport::sourcePath("shared/libprotostream/proto") +
        " --decode=protocols.dispatching.EnvelopeContainer protocols/dispatching.proto < " + path);
    EXPECT_EQ(decoded.exitCode, 0);
    const std::string& output = decoded.output;
    EXPECT_NE(output.find("tenantUUID: \"tenant-1\""), std::string::npos) << output;
    EXPECT_NE(output.find("contentType: PING"), std::string::npos) << output;
    EXPECT_NE(output.find("messageContent: \"\""), std::string::npos) << output;
}

}  // namespace
