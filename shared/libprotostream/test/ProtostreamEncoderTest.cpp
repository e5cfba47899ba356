/*
 * Checks the encoders and their output stream in two ways: against exact wire bytes written as
 * hex, and by parsing the result with the protobuf library's own generated classes. Each test
 * builds a message on a local stream, finishes nested encoders before their parents, and then
 * reads the stream back in wire order. Because output is built backwards, whatever a test writes
 * last comes first in the expected bytes. Other tests cover the rules for inactive encoders,
 * nesting beyond the reserved depth, and the reversing copy at its step boundaries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include "protocols/messages/attachment.pb.h"
#include "protocols/messages/subpath.pb.h"
#include "protostream/IpContainerEncoding.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/AssertionErrorException.h"
#include "util/HashableString.h"
#include "util/IllegalArgumentException.h"

namespace {

using protostream::ProtobufMessageEncoder;
using protostream::ProtobufOutputStream;
namespace encoders = protostream::protocols::messages;

typedef std::vector<std::uint8_t> Bytes;

// The string is built from a range, not a C string, so zero bytes inside the message are kept.
std::string wire(const ProtobufOutputStream& stream) {
    Bytes message = stream.toMessage();
    return std::string(message.begin(), message.end());
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: a negative char shifted right would give an index outside
    // `digits`.
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The bytes one hashable string writes under field 3 of an outer message.
std::string hashableStringBytes(const util::HashableString& value) {
    ProtobufOutputStream stream(16);
    ProtobufMessageEncoder outer(stream);
    outer.writeHashableString(3, value);
    // The outermost encoder adds no tag or length, so the result holds just the bytes of field 3,
    // or nothing for an empty value.
    outer.finish();
    return hex(wire(stream));
}

// Compares each form byte for byte. In the first case 1a is field 3 with wire type 2 (3 * 8 + 2 =
// 26), 08 the content length, 10 b9 09 the ccsid and 1a 03 61 62 63 the text. The ccsid 1209 is 9
// * 128 + 57, so its low seven bits go out first as 39 with the high bit set, b9, followed by 09.
TEST(ProtostreamEncoder, hashableStringsWriteTheirDocumentedForms) {
    struct Case {
        const char* name;
        util::HashableString value;
        const char* bytes;
    } cases[] = {
        {"text", util::HashableString("abc", 1209), "1a 08 10 b9 09 1a 03 61 62 63"},
        {"truncated text", util::HashableString("a", 1209, 0, true), "1a 08 20 01 10 b9 09 1a 01 61"},
        {"hash wins over text", util::HashableString("abc", 1209, 0x0102030405060708ULL),
         "1a 09 09 08 07 06 05 04 03 02 01"},
        {"unavailable wins over hash", util::HashableString("", 0, 99, false, true), "1a 02 28 01"},
        {"empty value", util::HashableString("", 0), ""},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(item.bytes, hashableStringBytes(item.value)) << item.name;
    }
}

// The refusal has to come before the nested string is opened on the stream. Otherwise an open size
// would be left behind, and the later finish() calls would close the wrong message.
TEST(ProtostreamEncoder, aTextWithoutCcsidOrHashIsRefusedAndTheStreamStaysUsable) {
    ProtobufOutputStream stream(16);
    encoders::SubPathMessageEncoder message(stream);
    encoders::SubPathMetaDataMessageEncoder metaData = message.startMetaData();
    EXPECT_THROW(metaData.writeThreadName(util::HashableString("abc", 0)), util::IllegalArgumentException);
    // Still works on the same encoder, because the refused write changed neither its active state
    // nor the stream.
    metaData.writeSensorId(4);
    metaData.finish();
    message.finish();
    protocols::messages::SubPathMessage decoded;
    ASSERT_TRUE(decoded.ParseFromString(wire(stream)));
    EXPECT_FALSE(decoded.metadata().has_threadname());
    EXPECT_EQ(4, decoded.metadata().sensorid());
}

// Pins the sizes at the limits of the varint encoding, where seven bits of value go into each
// byte. The tag is the field number times 8 plus the wire type, so field 15 gives at most 127 and
// fits one byte, while field 16 starts at 128 and needs two.
TEST(ProtostreamEncoder, varintsAndTagsHaveTheirWireLengths) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*write)(encoders::SubPathMessageEncoder&, encoders::SubPathMetaDataMessageEncoder&);
        const char* bytes;  // of the meta data content, or of the outer message without meta data
    } cases[] = {
        {"negative int32 takes ten bytes",
         [](encoders::SubPathMessageEncoder&, encoders::SubPathMetaDataMessageEncoder& m) {
             // The value is sign-extended to 64 bits, which takes nine bytes of seven bits and a
             // tenth for the last one. The tag 50 is field 10 with wire type 0.
             m.writeSkippedNodeCount(-1);
         },
         "50 ff ff ff ff ff ff ff ff ff 01"},
        {"field 16 has a two-byte tag",
         [](encoders::SubPathMessageEncoder&, encoders::SubPathMetaDataMessageEncoder& m) { m.writeThreadId(7); },
         "85 01 07 00 00 00"},
        {"field 15 has a one-byte tag",
         [](encoders::SubPathMessageEncoder&, encoders::SubPathMetaDataMessageEncoder& m) {
             // A hash alone makes a nested message of nine bytes: tag 09 and eight fixed bytes,
             // low byte first.
             m.writeThreadName(util::HashableString("", 0, 1));
         },
         "7a 09 09 01 00 00 00 00 00 00 00"},
        {"int64 minus one",
         [](encoders::SubPathMessageEncoder&, encoders::SubPathMetaDataMessageEncoder& m) { m.writeDuration(-1); },
         "48 ff ff ff ff ff ff ff ff ff 01"},
        {"127 is one byte, 128 two",
         [](encoders::SubPathMessageEncoder&, encoders::SubPathMetaDataMessageEncoder& m) {
             // Written first, so it reads last: 20 80 01 follows the multiplicity's 68 7f.
             m.writeSensorId(128);
             m.writeMultiplicity(127);
         },
         "68 7f 20 80 01"},
    };
    for (const Case& item : cases) {
        // A varint asks for ten free bytes, so a capacity of 4 makes the buffer grow at the first
        // write.
        ProtobufOutputStream stream(4);
        encoders::SubPathMessageEncoder message(stream);
        encoders::SubPathMetaDataMessageEncoder metaData = message.startMetaData();
        item.write(message, metaData);
        metaData.finish();
        message.finish();
        // Skip the meta data's tag and one-byte length.
        EXPECT_EQ(item.bytes, hex(wire(stream).substr(2))) << item.name;
    }
}

// Round trip of a message that mixes varints, fixed-width values, byte strings, repeated nodes and
// nested messages. Values are chosen so that a lost sign, a cut to 32 bits or a text ended at a
// zero byte would show up after parsing.
TEST(ProtostreamEncoder, everyFieldKindIsReadByTheOfficialLibrary) {
    // No buffer exists yet; the first append allocates it.
    ProtobufOutputStream stream(0);
    encoders::SubPathMessageEncoder message(stream);
    message.writeTagId(-5).writeSequence(2).writeAgentId(0xfedcba98u).writePathInfo(300);
    // Repeated elements are written last to first.
    for (int index = 2; index >= 0; --index) {
        encoders::NodeMessageEncoder node = message.startNodes();
        node.writeIndex(index).writeType(index == 1 ? 2 : 1).writeTimestamp(-1).writeMethodId(INT64_MAX);
        // The length is passed explicitly because the tag begins with a zero byte. 1LL << 40 does
        // not fit in 32 bits.
        node.writeCustomTag("\x00\xff", 2).writeArtificial(true).writeThreadAllocatedBytes(1LL << 40);
        encoders::attachment::CustomServiceAttachmentMessageEncoder service = node.startCustomService();
        service.writeServiceId(util::HashableString("svc", 1209));
        service.finish();
        // The node must finish before the next startNodes(), which needs `message` to be active
        // again.
        node.finish();
    }
    // Written after the nodes, so these fields stand before them on the wire; a protobuf parser
    // accepts fields in any order.
    message.writeLastMessage(true).writeAgentError(5);
    encoders::SubPathMetaDataMessageEncoder metaData = message.startMetaData();
    protostream::protocols::dispatching::StringEncoder tagInfo = metaData.startTagInfo();
    tagInfo.writeValue("tag", 3).writeCcsid(1209);
    tagInfo.finish();
    // The thread name has neither text nor ccsid but is accepted, since a nonzero hash is enough.
    metaData.writeStartTime(1700000000123LL).writeThreadName(util::HashableString("", 0, 42)).writeThreadId(9);
    metaData.finish();
    message.finish();

    protocols::messages::SubPathMessage decoded;
    ASSERT_TRUE(decoded.ParseFromString(wire(stream)));
    EXPECT_EQ(-5, decoded.tagid());
    EXPECT_EQ(2, decoded.sequence());
    EXPECT_EQ(0xfedcba98u, decoded.agentid());
    EXPECT_EQ(300, decoded.pathinfo());
    EXPECT_TRUE(decoded.lastmessage());
    EXPECT_EQ(5, decoded.agenterror());
    ASSERT_EQ(3, decoded.nodes_size());
    // Ascending indexes here show that writing the nodes from 2 down to 0 gave them wire order 0,
    // 1, 2.
    for (int index = 0; index < 3; ++index) {
        const protocols::messages::NodeMessage& node = decoded.nodes(index);
        EXPECT_EQ(index, node.index());
        EXPECT_EQ(index == 1 ? protocols::messages::NODE_TYPE_LINK : protocols::messages::NODE_TYPE_METHOD,
                  node.type());
        EXPECT_EQ(-1, node.timestamp());
        EXPECT_EQ(INT64_MAX, node.methodid());
        EXPECT_EQ(std::string("\x00\xff", 2), node.customtag());
        EXPECT_TRUE(node.artificial());
        EXPECT_EQ(1LL << 40, node.threadallocatedbytes());
        EXPECT_EQ("svc", node.customservice().serviceid().value());
        EXPECT_EQ(1209, node.customservice().serviceid().ccsid());
    }
    EXPECT_EQ("tag", decoded.metadata().taginfo().value());
    EXPECT_EQ(1209, decoded.metadata().taginfo().ccsid());
    EXPECT_EQ(1700000000123LL, decoded.metadata().starttime());
    EXPECT_EQ(42u, decoded.metadata().threadname().hash());
    EXPECT_EQ(9u, decoded.metadata().threadid());
}

// Walks the active state through a parent and its nested encoder: the parent is blocked while the
// child is open, usable again once the child finishes, and blocked for good after its own
// finish(). The error must also name the operation that was called, not the shared helper that
// throws.
TEST(ProtostreamEncoder, writingThroughAnInactiveEncoderNamesTheGeneratedOperation) {
    ProtobufOutputStream stream(0);
    encoders::SubPathMessageEncoder message(stream);
    encoders::SubPathMetaDataMessageEncoder metaData = message.startMetaData();
    // Caught by hand instead of with EXPECT_THROW, because the message and the location attached
    // to the error are checked too.
    try {
        message.writeSequence(1);
        FAIL() << "no exception";
    } catch (const util::AssertionErrorException& error) {
        EXPECT_EQ("isActive", error.getMessage());
        // get_error_info returns null when the exception carries no such entry, hence the
        // assertion before the pointers are used.
        const char* const* function = boost::get_error_info<boost::throw_function>(error);
        const char* const* file = boost::get_error_info<boost::throw_file>(error);
        ASSERT_TRUE(function != nullptr && file != nullptr);
        EXPECT_NE(std::string::npos, std::string(*function).find("SubPathMessageEncoder::writeSequence")) << *function;
        EXPECT_NE(std::string::npos, std::string(*file).find("subpath.proto.h")) << *file;
    }
    // These refused calls must leave the state alone: metaData stays active, and its finish()
    // below succeeds.
    EXPECT_THROW(message.startNodes(), util::AssertionErrorException);
    // The value is not empty on purpose, as an empty one returns before the active check.
    EXPECT_THROW(message.writeHashableString(7, util::HashableString("x", 1209)), util::AssertionErrorException);
    EXPECT_THROW(message.finish(), util::AssertionErrorException);
    metaData.finish();
    EXPECT_THROW(metaData.finish(), util::AssertionErrorException);
    EXPECT_THROW(metaData.writeSensorId(1), util::AssertionErrorException);
    // Allowed again, since metaData.finish() handed the active state back to its parent.
    message.writeSequence(1);
    message.finish();
    EXPECT_THROW(message.writeSequence(2), util::AssertionErrorException);
}

// Nests messages that have no content but each other, so the open sizes must grow past their
// reserved room and each length must count the bytes of all inner levels.
TEST(ProtostreamEncoder, emptyAndDeeplyNestedMessagesAreWritten) {
    ProtobufOutputStream stream(0);
    protostream::protocols::messages::attachment::IpContainerEncoder outer(stream);
    // 25 levels of the same field: deeper than the 20 reserved open sizes.
    std::vector<std::unique_ptr<ProtobufMessageEncoder>> levels;
    // Encoders cannot be copied and each child keeps a pointer to its parent, so they live on the
    // heap, where growth of the vector does not move them.
    ProtobufMessageEncoder* parent = &outer;
    for (int level = 0; level < 25; ++level) {
        levels.emplace_back(new ProtobufMessageEncoder(*parent, 2));
        parent = levels.back().get();
    }
    // Innermost first: each level except the last opened is inactive until its child has finished.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) (*level)->finish();
    outer.finish();
    std::string expected;
    // Innermost first: tag 0x12 and its length, from the outside in.
    for (int level = 0; level < 25; ++level) {
        expected += '\x12';
        // Each level adds two bytes, a tag and a length. The outermost length is 48 and the
        // innermost 0, all below 128 and so one byte each.
        expected += static_cast<char>(2 * (24 - level));
    }
    EXPECT_EQ(hex(expected), hex(wire(stream)));
    // Every openMessage() has been matched by a closeMessage().
    EXPECT_EQ(0u, stream.getOpenCount());
}

// Covers where the port comes from, a missing container, and address order across both address
// sizes.
TEST(ProtostreamEncoder, ipContainersWriteThePortAndTheAddressesInOrder) {
    const unsigned char v4[4] = {10, 0, 0, 1};
    const unsigned char v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    util::IpContainer both;
    (void)both.addAddress(util::IpContainer::Address::IPv4, v4);
    (void)both.addAddress(util::IpContainer::Address::IPv6, v6);
    // A negative port counts as none, so the field must be absent after parsing and not merely 0.
    both.setPort(-1);
    util::IpContainer withPort;
    withPort.setPort(443);

    struct Case {
        const char* name;
        const util::IpContainer* container;
        int portOverride;
        bool hasPort;
        int port;
        int addresses;
    } cases[] = {
        {"no container, port override", nullptr, 8080, true, 8080, 0},
        {"no port at all", &both, -1, false, 0, 2},
        {"override replaces the container's port", &withPort, 0, true, 0, 0},
        {"the container's own port", &withPort, -1, true, 443, 0},
    };
    for (const Case& item : cases) {
        ProtobufOutputStream stream(0);
        protostream::protocols::messages::attachment::IpContainerEncoder encoder(stream);
        // Finishes the encoder itself, which the next check confirms; calling finish() here again
        // would throw.
        protostream::encodeIpContainer(item.container, item.portOverride, encoder);
        EXPECT_FALSE(encoder.isActive()) << item.name;
        protocols::messages::attachment::IpContainer decoded;
        ASSERT_TRUE(decoded.ParseFromString(wire(stream))) << item.name;
        EXPECT_EQ(item.hasPort, decoded.has_portno()) << item.name;
        if (item.hasPort) {
            EXPECT_EQ(item.port, decoded.portno()) << item.name;
        }
        ASSERT_EQ(item.addresses, decoded.ipnumbers_size()) << item.name;
        // IPv4 was added first and must come first, although the encoder writes the last address
        // first.
        if (item.addresses == 2) {
            EXPECT_EQ(4, decoded.ipnumbers(0).protocoltype());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(v4), 4), decoded.ipnumbers(0).value());
            EXPECT_EQ(6, decoded.ipnumbers(1).protocoltype());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(v6), 16), decoded.ipnumbers(1).value());
        }
    }
    // Addresses first, then the port.
    ProtobufOutputStream stream(0);
    protostream::protocols::messages::attachment::IpContainerEncoder encoder(stream);
    util::IpContainer one;
    (void)one.addAddress(util::IpContainer::Address::IPv4, v4);
    protostream::encodeIpContainerMessage(one, encoder);
    // 12 08 opens the address entry with eight bytes of content: 12 04 0a 00 00 01 is the value
    // and 08 04 the type. The type was written first and therefore reads last.
    EXPECT_EQ("12 08 12 04 0a 00 00 01 08 04", hex(wire(stream)));
}

}  // namespace

// The reversed copies work in eight-byte steps: every length around a step and
// every start offset must come back byte for byte.
TEST(ProtostreamEncoder, bytesOfEveryLengthAndOffsetComeBackInWireOrder) {
    std::string text;
    // Forty different characters, 'A' to 'h', so a swapped, lost or repeated byte changes the
    // result.
    for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('A' + i));
    for (std::size_t length = 0; length <= text.size(); ++length) {
        for (std::uint8_t offset = 0; offset < 9; ++offset) {
            // Starts with one byte of room, so longer contents also force growth, which must keep
            // the bytes already appended.
            ProtobufOutputStream stream(1);
            // Shifts where the text starts in the buffer, so the eight-byte writes land on
            // different alignments.
            for (std::uint8_t i = 0; i < offset; ++i) stream.appendByte(i);
            stream.appendReversed(text.data(), length);
            std::string expected = text.substr(0, length);
            // Bytes appended before the text read after it, last one first: offset 3 appends 0, 1,
            // 2 and expects the text followed by 2, 1, 0.
            for (std::uint8_t i = offset; i > 0; --i) expected.push_back(static_cast<char>(i - 1));
            const std::vector<std::uint8_t> message = stream.toMessage();
            EXPECT_EQ(expected, std::string(message.begin(), message.end())) << length << " after " << int(offset);
        }
    }
}
