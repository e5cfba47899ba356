/*
 * Compares what the RMI and Thrift attachments, each in a client and a server kind, put on the
 * wire, into the sampling key and into the log. Fields are set by number, the attachment is
 * written, and the decoded text is checked. A written value is not sent again unless it is set
 * again, so repeated writes in a test show the difference only.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/RmiAttachment.h"
#include "correlation/attachments/ThriftAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::RmiAttachment;
using correlation::ThriftAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

// Wire and engine are new for each test, while an attachment keeps its state between the writes
// within one.
class RmiThriftAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

TEST_F(RmiThriftAttachmentsTest, rmiNumbersGoOutOnceAndOnlyTheServerKeysByThem) {
    RmiAttachment server(RmiAttachment::serverKind());
    // With no field set, the first write still produces the empty message of its kind.
    EXPECT_EQ("rmiServer { }", wire_.writeAndDecode(server, false));
    set(server, 1, AttachmentValue::integer(3));
    set(server, 1, AttachmentValue::integer(-2));
    set(server, 2, AttachmentValue::integer(-1));
    // Both numbers enter the key sign-extended to 64 bits, type before details: -2 becomes
    // 0xFFFFFFFFFFFFFFFE. The later type -2 has replaced 3, and details count in the key even at
    // -1.
    const uint64_t words[] = {static_cast<uint64_t>(-2), static_cast<uint64_t>(-1)};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), server.getSamplingKey(*engine_.engine));
    // Only -1 stands for "not set" here; another negative type such as -2 is sent.
    EXPECT_EQ("rmiServer { wireProtocolType: -2 }", wire_.writeAndDecode(server, false))
        << "the last type, and details -1 never";
    std::ostringstream log;
    server.toString(*engine_.engine, log);
    EXPECT_EQ("wireProtocolType=-1,details=-1", log.str());

    RmiAttachment client(RmiAttachment::clientKind());
    set(client, 2, AttachmentValue::integer(9));
    // The client's key stays 0 although its details are set to 9.
    EXPECT_EQ(0u, client.getSamplingKey(*engine_.engine));
    EXPECT_EQ("rmiClient { details: 9 }", wire_.writeAndDecode(client, true));
    EXPECT_EQ("0", client.getFieldName(0));
    EXPECT_THROW(client.setField(0, AttachmentValue::integer(1)), std::invalid_argument);
}

TEST_F(RmiThriftAttachmentsTest, theThriftClientSendsItsHostNameAndTheEndpointOnce) {
    ThriftAttachment client(ThriftAttachment::clientKind());
    set(client, 0, str("Calc"));
    set(client, 1, str("add"));
    set(client, 2, str("calc.local"));
    set(client, 3, AttachmentValue::integer(9090));
    client.setResolvedEndpoint(correlationtest::resolvedEndpoint(1, -1));
    // Unlike the remote call client, this one sends its host name. The port 9090 travels inside
    // the container with the resolved address.
    EXPECT_EQ("thriftClient { serviceName " + hs("Calc") + " methodName " + hs("add") + " hostName " +
                  hs("calc.local") + " ipContainer { portNo: 9090 " + ipv4(1) + " } }",
              wire_.writeAndDecode(client, false));
    set(client, 1, str("sub"));
    // Only the method was set again, so service, host and container are left out.
    EXPECT_EQ("thriftClient { methodName " + hs("sub") + " }", wire_.writeAndDecode(client, true));

    ThriftAttachment server(ThriftAttachment::serverKind());
    EXPECT_FALSE(server.isResolutionPending());
    set(server, 0, str("Calc"));
    set(server, 1, str("sub"));
    // Service name first, then method name; swapping them would give other keys for the same
    // calls.
    const uint64_t words[] = {util::hashBytes16("Calc", 4, 1209), util::hashBytes16("sub", 3, 1209)};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), server.getSamplingKey(*engine_.engine));
    std::ostringstream log;
    // The log text is taken before the write, while the names are still in the attachment.
    server.toString(*engine_.engine, log);
    EXPECT_EQ("serviceName=('Calc',UTF8,NOHASH),methodName=('sub',UTF8,NOHASH)", log.str());
    EXPECT_EQ("thriftServer { serviceName " + hs("Calc") + " methodName " + hs("sub") + " }",
              wire_.writeAndDecode(server, true))
        << "no IP container on the serving side";
    EXPECT_EQ("", correlationtest::AttachmentWire::write(server, true)) << "nothing waits for the end of the node";
    // Field 2 is the client's host name. The server has no such field: it names it by its number
    // and refuses to set it.
    EXPECT_EQ("2", server.getFieldName(2));
    EXPECT_THROW(server.setField(2, str("h")), std::invalid_argument);
}

}  // namespace
