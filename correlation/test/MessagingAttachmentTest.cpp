/*
 * Checks the messaging attachment in its two kinds, client and server, which share field ids but
 * differ in the fields they accept and the message they write. Fields are set by id, the
 * attachment is written, and the decoded text is compared as a whole, so an extra or missing field
 * fails as well. Writing changes the state: most values are reset and the endpoint is not sent
 * again, while the feature flags persist. Tests that write twice rely on this order. Field names,
 * refused ids and the sampling key are checked without writing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/MessagingAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::MessagingAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

// The flags expected while neither a destination type nor a queue manager name has been set. The
// one for the IP container is true even then.
const std::string NO_FLAGS =
    "featureFlags { willHaveDestinationType: false willHaveIpContainer: true willHaveTopology: false "
    "willHaveTemporaryQueue: false willHaveQueueVendorName: false willHaveMqQueueManagerName: false }";

class MessagingAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

// With no field set, one bool and two empty byte strings are still written, next to the flags. The
// other fields are left out as long as they are unset.
TEST_F(MessagingAttachmentTest, aFreshClientWritesTheFlagsTheBoolsAndTheByteStringsOnly) {
    MessagingAttachment client(MessagingAttachment::clientKind());
    EXPECT_EQ(
        "clientSideMessaging { isTemporaryQueue: false vendorMessageIdBytes: \"\" vendorCorrelationIdBytes: \"\" " +
            NO_FLAGS + " }",
        wire_.writeAndDecode(client, false));
}

TEST_F(MessagingAttachmentTest, theClientSendsEachValueOnceTheEndpointOnceAndNeverTheHostName) {
    MessagingAttachment client(MessagingAttachment::clientKind());
    set(client, 0, str("orders"));
    set(client, 1, AttachmentValue::integer(2));
    set(client, 2, AttachmentValue::integer(5000000000));
    set(client, 4, str("RabbitMQ"));
    set(client, 5, str("body"));
    set(client, 6, str("queue"));
    set(client, 7, str("broker.local"));
    set(client, 8, AttachmentValue::integer(5672));
    set(client, 9, AttachmentValue::integer(-2));
    set(client, 10, AttachmentValue::integer(1));
    set(client, 11, AttachmentValue::integer(0));
    set(client, 13, AttachmentValue::integer(7));
    set(client, 16, AttachmentValue::integer(1));
    set(client, 17, str("QM1"));
    set(client, 20, str("m-1"));
    set(client, 21, AttachmentValue::bytes(std::string("\x01\x00\x02", 3)));
    set(client, 22, str("c-1"));
    set(client, 23, AttachmentValue::bytes("c"));
    // Supplies the two addresses expected in ipContainer. The port 5672 beside them comes from
    // field 8.
    client.setResolvedEndpoint(correlationtest::resolvedEndpoint(2, -1));
    const std::string flags =
        "featureFlags { willHaveDestinationType: true willHaveIpContainer: true willHaveTopology: false "
        "willHaveTemporaryQueue: false willHaveQueueVendorName: false willHaveMqQueueManagerName: true }";
    // The host name from field 7 must not appear here. The size 5000000000 does not fit into 32
    // bits, so it also shows that the message size is kept and written in 64 bits. The byte id has
    // a zero in the middle, which must not cut it short.
    EXPECT_EQ("clientSideMessaging { destination " + hs("orders") +
                  " messageType: 2 messageSize: 5000000000 "
                  "messageContent " +
                  hs("body") + " queueVendorName " + hs("RabbitMQ") + " destinationType " + hs("queue") +
                  " ipContainer { portNo: 5672 " + ipv4(1) + " " + ipv4(2) +
                  " } topology: -2 isTemporaryQueue: true mqQueueManagerName " + hs("QM1") + " vendorMessageId " +
                  hs("m-1") + " vendorCorrelationId " + hs("c-1") +
                  " vendorMessageIdBytes: \"\\001\\000\\002\" vendorCorrelationIdBytes: \"c\" " + flags + " }",
              wire_.writeAndDecode(client, false));

    set(client, 8, AttachmentValue::integer(5673));
    // The first write reset the values, so the bool is false and the byte strings are empty again.
    // The new port is not sent, because it would travel in the ipContainer that has already gone
    // out.
    EXPECT_EQ(
        "clientSideMessaging { isTemporaryQueue: false vendorMessageIdBytes: \"\" vendorCorrelationIdBytes: \"\" " +
            flags + " }",
        wire_.writeAndDecode(client, true))
        << "the will-have flags stay; the endpoint went out once";

    correlationtest::Engine engine_;
    std::ostringstream log;
    client.toString(*engine_.engine, log);
    // The log form shows the state after the writes: texts are empty and the topology is back at
    // -1, but the port that was set later and never sent is still held.
    EXPECT_EQ("destname=(EMPTY),hostname=(EMPTY),portno=5673,topology=-1,queuevendor=(EMPTY)", log.str());
}

// Field 3 is the transmission type and 19 the received flag. The message type of -1 counts as
// unset and is not written. Without an endpoint or a port the ipContainer is still sent once,
// empty.
TEST_F(MessagingAttachmentTest, theServerAlwaysSendsTransmissionTypeAndReceivedFlagThenResetsThem) {
    MessagingAttachment server(MessagingAttachment::serverKind());
    set(server, 0, str("orders"));
    set(server, 1, AttachmentValue::integer(-1));
    set(server, 2, AttachmentValue::integer(12));
    set(server, 3, AttachmentValue::integer(4));
    set(server, 19, AttachmentValue::integer(1));
    set(server, 21, AttachmentValue::bytes("m"));
    EXPECT_EQ("serverSideMessaging { destination " + hs("orders") +
                  " transmissionType: 4 messageSize: 12 ipContainer { } isTemporaryQueue: false messageReceived: true "
                  "vendorMessageIdBytes: \"m\" vendorCorrelationIdBytes: \"\" " +
                  NO_FLAGS + " }",
              wire_.writeAndDecode(server, true));
    // Nothing is set between the two writes, so the change mark is set by hand. The second write
    // then shows the values after the reset: transmission type 1 instead of 4, received flag
    // false, and no destination, size or ipContainer.
    server.setChanged(true);
    EXPECT_EQ(
        "serverSideMessaging { transmissionType: 1 isTemporaryQueue: false messageReceived: false "
        "vendorMessageIdBytes: \"\" vendorCorrelationIdBytes: \"\" " +
            NO_FLAGS + " }",
        wire_.writeAndDecode(server, true));
}

// An id without a name on that side is returned as its number in text. Having a name does not mean
// being accepted: the client names field 19 but refuses to set it.
TEST_F(MessagingAttachmentTest, fieldNamesAndRefusalsDifferBetweenTheSides) {
    MessagingAttachment client(MessagingAttachment::clientKind());
    MessagingAttachment server(MessagingAttachment::serverKind());
    EXPECT_EQ("3", client.getFieldName(3));
    EXPECT_EQ("MESSAGING_NODE_TRANSMISSION_TYPE", server.getFieldName(3));
    EXPECT_EQ("MESSAGING_NODE_MESSAGE_RECEIVED", client.getFieldName(19));
    EXPECT_EQ("MESSAGING_NODE_MESSAGE_RECEIVED", server.getFieldName(19));
    EXPECT_EQ("18", server.getFieldName(18));
    // The server takes 3 and 19, as the test above sets them there, but the client refuses both.
    // Field 18 is refused by both sides.
    for (int32_t id : {3, 18, 19, 24}) {
        try {
            client.setField(id, AttachmentValue::integer(1));
            // Reached only if setField returned normally. Without it, an id that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << id << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ("invalid ATTACHMENT_FIELD_ID " + std::to_string(id) + " passed to \"MessagingClientAttachment\"",
                      error.what());
        }
    }
    EXPECT_THROW(server.setField(18, AttachmentValue::integer(1)), std::invalid_argument);
    EXPECT_NO_THROW(client.setField(11, str("anything"))) << "accepted and ignored";
}

TEST_F(MessagingAttachmentTest, theSamplingKeyIsDestinationHostAndPort) {
    correlationtest::Engine engine_;
    MessagingAttachment server(MessagingAttachment::serverKind());
    set(server, 0, str("orders"));
    set(server, 7, str("broker"));
    set(server, 8, AttachmentValue::integer(-3));
    // The key is a hash over the memory of three 64-bit words, 24 bytes, so their order and width
    // are part of the result. The port is sign-extended: -3 becomes 0xFFFFFFFFFFFFFFFD. Each 6 is
    // the byte length of the text before it.
    const uint64_t words[] = {util::hashBytes16("orders", 6, 1209), util::hashBytes16("broker", 6, 1209),
                              static_cast<uint64_t>(-3)};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), server.getSamplingKey(*engine_.engine));
}

}  // namespace
