/*
 * Fills three attachment kinds field by field and compares their encoded message, sampling key,
 * log text and errors with exact expected strings. Fields go in by number through set,
 * writeAndDecode turns the attachment into readable message text, and the shared engine serves the
 * key and log calls. The order of calls within a test matters: values sent by one write do not
 * come back in the next, so checks placed after a write see an attachment without them.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/AkkaIncomingAttachment.h"
#include "correlation/attachments/AkkaOutgoingAttachment.h"
#include "correlation/attachments/UnitTestAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AkkaIncomingAttachment;
using correlation::AkkaOutgoingAttachment;
using correlation::AttachmentValue;
using correlation::UnitTestAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

class AkkaUnitTestAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

TEST_F(AkkaUnitTestAttachmentsTest, theIncomingKindSendsEachValueOnceAndKeysBySystemPathAndHost) {
    AkkaIncomingAttachment attachment;
    // The tag is 68 * 8 + 2 = 546, which as a varint is a2 04, and the third byte is the length.
    // The explicit size 3 is needed because a plain C string would stop at the zero byte.
    EXPECT_EQ(std::string("\xa2\x04\x00", 3), correlationtest::AttachmentWire::write(attachment, false))
        << "field 68 of length 0";
    set(attachment, 0, str("sys"));
    set(attachment, 1, str("/user/a"));
    set(attachment, 2, str("Ping"));
    set(attachment, 3, str("node1"));
    set(attachment, 5, AttachmentValue::integer(10));
    // The expected key takes two stages: each text is hashed with 1209, then the three 8-byte
    // results are hashed together as 24 bytes. Another order of the array gives another key.
    const uint64_t words[] = {util::hashBytes16("sys", 3, 1209), util::hashBytes16("/user/a", 7, 1209),
                              util::hashBytes16("node1", 5, 1209)};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), attachment.getSamplingKey(*engine_.engine))
        << "the message type is no part of the key";
    EXPECT_EQ("akkaIncoming { actorSystem " + hs("sys") + " actorPath " + hs("/user/a") + " messageType " + hs("Ping") +
                  " hostName " + hs("node1") + " messageSize: 10 }",
              wire_.writeAndDecode(attachment, false));
    attachment.setChanged(true);
    EXPECT_EQ("akkaIncoming { }", wire_.writeAndDecode(attachment, true));
    // Number 4 is a gap in this kind, between the host name (3) and the size (5): its name is just
    // the number, and setting it throws.
    EXPECT_EQ("4", attachment.getFieldName(4));
    EXPECT_THROW(attachment.setField(4, AttachmentValue::integer(1)), std::invalid_argument);
}

TEST_F(AkkaUnitTestAttachmentsTest, theOutgoingKindWritesItsHostAndTheEndpointOnce) {
    AkkaOutgoingAttachment attachment;
    std::ostringstream fresh;
    attachment.toString(*engine_.engine, fresh);
    EXPECT_EQ("actorSystem=(EMPTY),actorPath=(EMPTY),messageType=(EMPTY),hostname=(EMPTY),portno=-1,messageSize=-1",
              fresh.str());
    EXPECT_EQ("AKKA_PORTNO_ID", attachment.getFieldName(4));
    set(attachment, 3, str("remote"));
    set(attachment, 4, AttachmentValue::integer(2552));
    // The address in the message comes from this endpoint, while the port is the 2552 set through
    // field 4.
    attachment.setResolvedEndpoint(correlationtest::resolvedEndpoint(1, -1));
    EXPECT_EQ("akkaOutgoing { hostName " + hs("remote") + " ipContainer { portNo: 2552 " + ipv4(1) + " } }",
              wire_.writeAndDecode(attachment, false));
    attachment.setChanged(true);
    EXPECT_EQ("akkaOutgoing { }", wire_.writeAndDecode(attachment, true));
}

TEST_F(AkkaUnitTestAttachmentsTest, aUnitTestResultAlwaysCarriesItsFailedFlag) {
    UnitTestAttachment attachment;
    EXPECT_EQ("unitTest { failed: false }", wire_.writeAndDecode(attachment, false));
    set(attachment, 0, AttachmentValue::integer(1));
    set(attachment, 1, str("expected 2"));
    set(attachment, 5, str("adds"));
    EXPECT_EQ("unitTest { failed: true failureMessage " + hs("expected 2") + " testName " + hs("adds") + " }",
              wire_.writeAndDecode(attachment, false));
    attachment.setChanged(true);
    // The write before this one also put the flag back, so a result of 1 is reported once and then
    // reads false again.
    EXPECT_EQ("unitTest { failed: false }", wire_.writeAndDecode(attachment, false));
    std::ostringstream log;
    attachment.toString(*engine_.engine, log);
    EXPECT_EQ(
        "failed=0,failureMessage=(EMPTY),parameters=(EMPTY),testRunUUID=(EMPTY),className=(EMPTY),"
        "testName=(EMPTY)",
        log.str());
    // A try block instead of EXPECT_THROW, because the message text is checked too; without
    // ADD_FAILURE a call that does not throw would pass unnoticed.
    try {
        attachment.setField(6, str("x"));
        ADD_FAILURE() << "6 accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ("invalid ATTACHMENT_FIELD_ID 6 passed to \"TestAttachment\"", error.what());
    }
}

}  // namespace
