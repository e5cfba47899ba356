/*
 * Follows the remote call attachment in its client and server kinds from set fields to the decoded
 * message. Values are set, the sampling key or log text is read, and the attachment is written and
 * decoded into text for comparison. Writing uses up what it sends, so a second write shows only
 * what was set since, and the order of setting, reading and writing matters in these tests.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/RemoteCallAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::RemoteCallAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

// Each test gets its own wire and engine; the engine is what the attachment needs for its sampling
// key and its log text.
class RemoteCallAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

TEST_F(RemoteCallAttachmentTest, theClientSendsEachValueOnceAndItsEndpointOnceButNeverItsHostName) {
    RemoteCallAttachment client(RemoteCallAttachment::clientKind());
    set(client, 0, AttachmentValue::integer(0));
    set(client, 1, str("grpc"));
    set(client, 3, str("Get"));
    set(client, 4, str("Orders"));
    set(client, 5, str("orders:50051"));
    set(client, 6, str("orders.local"));
    set(client, 7, AttachmentValue::integer(50051));
    set(client, 8, AttachmentValue::integer(1));
    set(client, 9, str("10.0.0.1:50051"));
    // The address has to be there before the write for hostIpContainer to carry it, next to the
    // port 50051 from field 7.
    client.setResolvedEndpoint(correlationtest::resolvedEndpoint(1, -1));
    // The key hashes three string hashes in the order method, host name, service name, which is
    // not the order of the field ids. The host name thus separates paths although it is never
    // sent.
    const uint64_t words[] = {util::hashBytes16("Get", 3, 1209), util::hashBytes16("orders.local", 12, 1209),
                              util::hashBytes16("Orders", 6, 1209)};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), client.getSamplingKey(*engine_.engine));
    EXPECT_EQ("remoteClient { protocolType: 0 wireProtocolName " + hs("grpc") + " serviceMethod " + hs("Get") +
                  " serviceName " + hs("Orders") + " serviceEndpoint " + hs("orders:50051") +
                  " hostIpContainer { portNo: 50051 " + ipv4(1) + " } channelType: 1 channelEndpoint " +
                  hs("10.0.0.1:50051") + " }",
              wire_.writeAndDecode(client, false));
    set(client, 0, AttachmentValue::integer(-5));
    // Field 0 is all that was set since the first write, and -5 is not written, so nothing is left
    // in the message.
    EXPECT_EQ("remoteClient { }", wire_.writeAndDecode(client, true)) << "a negative type is left out";
}

TEST_F(RemoteCallAttachmentTest, theServerRefusesHostAndPortAndDropsTheChannelUnsent) {
    RemoteCallAttachment server(RemoteCallAttachment::serverKind());
    EXPECT_FALSE(server.isResolutionPending());
    // The server names field 6 even though it refuses it; an id with no name comes back as its
    // number.
    EXPECT_EQ("REMOTE_CALL_HOSTNAME_ID", server.getFieldName(6));
    EXPECT_EQ("2", server.getFieldName(2));
    // 6 and 7 are fields of the client only, while 2 and 10 exist for neither kind.
    for (int32_t id : {2, 6, 7, 10}) {
        try {
            // Field 6 gets a string, as it would on the client, so the refusal comes from the id
            // and not from the type of the value.
            server.setField(id, id == 6 ? str("h") : AttachmentValue::integer(1));
            ADD_FAILURE() << id << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ("invalid ATTACHMENT_FIELD_ID " + std::to_string(id) + " passed to \"RemoteCallServerAttachment\"",
                      error.what());
        }
    }
    set(server, 0, AttachmentValue::integer(6));
    set(server, 8, AttachmentValue::integer(2));
    set(server, 9, str("pipe"));
    EXPECT_EQ("remoteServer { protocolType: 6 }", wire_.writeAndDecode(server, true)) << "no IP container either";
    EXPECT_EQ("", correlationtest::AttachmentWire::write(server, true)) << "nothing waits for the end of the node";
    std::ostringstream log;
    // After the write all fields are back at their unset values, the channel type 2 and "pipe"
    // included, though these were dropped and not sent.
    server.toString(*engine_.engine, log);
    EXPECT_EQ(
        "protocolType=-1,protocolName=(EMPTY),serviceMethod=(EMPTY),serviceName=(EMPTY),serviceEndPoint=(EMPTY),"
        "hostname=(EMPTY),portno=-1,channelTypeId=-1,channelEndpoint=(EMPTY)",
        log.str());
}

}  // namespace
