/*
 * Checks how an ExternalCallAttachment is encoded, printed and hashed. Values are set by index,
 * written through AttachmentWire and compared as decoded text, or as raw bytes where the length
 * matters. Writing changes the attachment: values already sent are missing from the next message,
 * so the order of the writes within a test is part of what it checks. The second argument of the
 * write calls tells whether the node has ended.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/ExternalCallAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::ExternalCallAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

class ExternalCallAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

TEST_F(ExternalCallAttachmentTest, theCallTypeGoesOutEveryTimeUnsetAsMinusOneInTenBytes) {
    ExternalCallAttachment attachment;
    // A negative int32 is sign-extended to 64 bits in protobuf, and at seven bits a byte that
    // takes ten bytes. With the tag byte of field 1 this gives the length 0x0b.
    const std::string fresh = correlationtest::AttachmentWire::write(attachment, false);
    // Field 55 (tag 0xba 0x03), eleven bytes: field 1 with -1 as ten bytes.
    EXPECT_EQ(std::string("\xba\x03\x0b", 3) + correlationtest::minusOne(1), fresh);
    EXPECT_EQ("externalCall { callType: -1 }", wire_.decode(fresh));

    set(attachment, 0, AttachmentValue::integer(0));
    EXPECT_EQ("externalCall { callType: 0 }", wire_.writeAndDecode(attachment, false));
    set(attachment, 0, AttachmentValue::integer(-2));
    EXPECT_EQ("externalCall { }", wire_.writeAndDecode(attachment, false)) << "below the unset value: left out";
    // Marks the attachment as changed although no value was set since the last write. The type
    // comes out as -1 and not as the -2 set before, so writing has put it back to the unset value.
    attachment.setChanged(true);
    EXPECT_EQ("externalCall { callType: -1 hostIpContainer { } }", wire_.writeAndDecode(attachment, true))
        << "the ended node forces the (empty) IP container";
}

TEST_F(ExternalCallAttachmentTest, everyValueIsSentOnceTheEndpointOnceInItsLife) {
    ExternalCallAttachment attachment;
    set(attachment, 0, AttachmentValue::integer(3));
    set(attachment, 1, str("charge"));
    set(attachment, 2, str("pay.example"));
    set(attachment, 3, AttachmentValue::integer(8443));
    attachment.setResolvedEndpoint(correlationtest::resolvedEndpoint(1, 443));
    // The port sent is the 8443 set as value 3, not the 443 of the resolved endpoint, which
    // contributes the address.
    EXPECT_EQ("externalCall { callType: 3 operationName " + hs("charge") + " hostName " + hs("pay.example") +
                  " hostIpContainer { portNo: 8443 " + ipv4(1) + " } }",
              wire_.writeAndDecode(attachment, false));

    // A second endpoint is not sent any more. Since the container went out before, the ended node
    // does not force an empty one this time.
    attachment.setResolvedEndpoint(correlationtest::resolvedEndpoint(2, 443));
    EXPECT_EQ("externalCall { callType: -1 }", wire_.writeAndDecode(attachment, true));

    correlationtest::Engine engine_;
    std::ostringstream log;
    EXPECT_TRUE(attachment.toString(*engine_.engine, log));
    // Sending has emptied the type and both names, but the port is still there for the printed
    // form.
    EXPECT_EQ("call=-1,operationname=(EMPTY),hostname=(EMPTY),port=8443", log.str());
}

TEST_F(ExternalCallAttachmentTest, theAggregationHashSumsTypeNamesAndPort) {
    correlationtest::Engine engine_;
    ExternalCallAttachment attachment;
    set(attachment, 0, AttachmentValue::integer(-3));
    set(attachment, 1, str("op"));
    set(attachment, 2, AttachmentValue::string(util::HashableString("", 1209, 0x1234)));
    set(attachment, 3, AttachmentValue::integer(80));
    // The sum is unsigned 64-bit arithmetic, so a negative type wraps: -3 and the port 80 together
    // add 77.
    const uint64_t expected = static_cast<uint64_t>(-3) + util::hashBytes16("op", 2, 1209) + 0x1234 + 80;
    EXPECT_EQ(expected, attachment.getAggregationHash(*engine_.engine)) << "a cached host name counts by its hash";
    EXPECT_EQ(0u, attachment.getSamplingKey(*engine_.engine));
}

}  // namespace
