/*
 * Checks when the web service attachments put their fields on the wire and what later writes leave
 * out. The tests set fields by id, write, compare the whole decoded text, then change something
 * and write again, so an expectation depends on the writes before it. The server side is followed
 * through a growing endpoint list, the client side through an endpoint that is resolved between
 * two writes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/WebserviceClientAttachment.h"
#include "correlation/attachments/WebserviceServerAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::WebserviceClientAttachment;
using correlation::WebserviceServerAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

class WebserviceAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

TEST_F(WebserviceAttachmentsTest, theServerSendsEachFieldOnceAfterItWasSetAndAGrownListWhole) {
    WebserviceServerAttachment server;
    // With nothing set, the two numbers still go out once, as -1, and the strings not at all. The
    // next write omits both numbers because neither was set in between.
    const std::string fresh = correlationtest::AttachmentWire::write(server, false);
    EXPECT_EQ("webServiceServer { vendor: -1 technology: -1 }", wire_.decode(fresh));
    EXPECT_NE(std::string::npos, fresh.find(correlationtest::minusOne(5))) << "ten bytes";
    set(server, 0, str("OrderService"));
    set(server, 6, str("/a"));
    set(server, 6, str("/b"));
    EXPECT_EQ("webServiceServer { className " + hs("OrderService") + " serviceEndpoint " + hs("/a") +
                  " serviceEndpoint " + hs("/b") + " }",
              wire_.writeAndDecode(server, false));
    set(server, 6, str("/c"));
    set(server, 4, AttachmentValue::integer(2));
    // Adding /c brings /a and /b back too, while className, which was not set again, stays out. Of
    // the two numbers only vendor was set, so only vendor returns.
    EXPECT_EQ("webServiceServer { vendor: 2 serviceEndpoint " + hs("/a") + " serviceEndpoint " + hs("/b") +
                  " serviceEndpoint " + hs("/c") + " }",
              wire_.writeAndDecode(server, true));
    set(server, 1, str("place"));
    std::ostringstream log;
    server.toString(*engine_.engine, log);
    EXPECT_EQ(
        "className=('OrderService',UTF8,NOHASH)methodName=('place',UTF8,NOHASH)serviceName=(EMPTY)"
        "serviceNameNamespace=(EMPTY)vendor=2technology=-1no logging of endpoints yet",
        log.str())
        << "the values stay after their write";
    // The name of field 4 is its bare number, although the field exists and was set above.
    EXPECT_EQ("4", server.getFieldName(4));
    // The key is a hash over four 8-byte string hashes taken as one 32-byte block: class name,
    // method name and two strings that were not set. Their order matters, and vendor, technology
    // and endpoints have no part in it.
    const uint64_t words[] = {util::hashBytes16("OrderService", 12, 1209), util::hashBytes16("place", 5, 1209),
                              util::hashBytes16("", 0, 0), util::hashBytes16("", 0, 0)};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), server.getSamplingKey(*engine_.engine));
}

TEST_F(WebserviceAttachmentsTest, theClientResendsAValueSetAgainAndItsEndpointOnce) {
    WebserviceClientAttachment client;
    set(client, 0, str("http://svc/orders"));
    set(client, 2, str("svc"));
    set(client, 3, AttachmentValue::integer(8080));
    EXPECT_EQ("webServiceClient { endpoint " + hs("http://svc/orders") + " }", wire_.writeAndDecode(client, false))
        << "no IP container before the resolution";
    // Host name and port alone produced no container; the resolved address is what makes it
    // appear. The port 8080 in the next text is the one set as field 3.
    client.setResolvedEndpoint(correlationtest::resolvedEndpoint(1, -1));
    set(client, 0, str("http://svc/orders"));
    EXPECT_EQ("webServiceClient { endpoint " + hs("http://svc/orders") + " hostIpContainer { portNo: 8080 " + ipv4(1) +
                  " } }",
              wire_.writeAndDecode(client, false));
    // With only the changed mark set, neither the endpoint nor the resolved address is repeated,
    // and the message comes out empty.
    client.setChanged(true);
    EXPECT_EQ("webServiceClient { }", wire_.writeAndDecode(client, true));
    std::ostringstream log;
    client.toString(*engine_.engine, log);
    EXPECT_EQ("endpoint=('http://svc/orders',UTF8,NOHASH),opname=(EMPTY),hostname=('svc',UTF8,NOHASH),portno=8080",
              log.str());
}

}  // namespace
