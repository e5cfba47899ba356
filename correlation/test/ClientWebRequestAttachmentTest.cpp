/*
 * Follows an outgoing web request's attachment from numbered fields to its message, over several
 * writes of the same object. Strings, headers and response code go out once, the resolved endpoint
 * goes out at most once and only when it is due, and the revoke flags come back in later messages.
 * Headers arrive either as single pairs or as one whole map, and the two forms exclude each other
 * until a write releases what is held. The order of sets and writes inside each test therefore
 * matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/ClientWebRequestAttachment.h"
#include "correlation/attachments/HeaderMap.h"
#include "util/AssertionErrorException.h"

namespace {

using correlation::AttachmentValue;
using correlation::ClientWebRequestAttachment;
using correlationtest::hs;
using correlationtest::pair;
using correlationtest::set;
using correlationtest::str;
using correlationtest::text;

// Builds an endpoint with the single address 10.0.0.1. In the decoded messages these four bytes
// appear as \n\000\000\001, because byte 10 is the newline character.
util::IpContainer::Ptr resolved(int port) {
    std::shared_ptr<util::IpContainer> endpoint(new util::IpContainer());
    const unsigned char bytes[4] = {10, 0, 0, 1};
    endpoint->addAddress(util::IpContainer::Address::IPv4, bytes);
    endpoint->setPort(port);
    return endpoint;
}

class ClientWebRequestAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

TEST_F(ClientWebRequestAttachmentTest, everyFieldIsWrittenOnceAndTheFlagsAndPortStay) {
    ClientWebRequestAttachment attachment;
    set(attachment, 0, str("/api"));
    set(attachment, 1, str("a=1"));
    set(attachment, 2, str("POST"));
    set(attachment, 3, AttachmentValue::integer(200));
    set(attachment, 4, str("backend.local"));
    set(attachment, 5, AttachmentValue::integer(8080));
    set(attachment, 6, AttachmentValue::integer(1));
    set(attachment, 7, AttachmentValue::integer(0));
    set(attachment, 8, pair("Accept", "a"));
    set(attachment, 8, pair("accept", "c"));
    set(attachment, 8, pair("Accept", "b"));
    set(attachment, 8, pair("Proxy-Authorization", "Basic eDp5"));
    set(attachment, 9, pair("Set-Cookie", "id=7"));
    attachment.setResolvedEndpoint(resolved(80));
    // Port 8080 from field 5 wins over the endpoint's own 80, and having it lets the container go
    // out before the node ends. Header names are grouped by exact case, so "Accept" collects a and
    // b while "accept" stays separate. The values of Proxy-Authorization and Set-Cookie are
    // replaced by asterisks before they are hashed into the message.
    EXPECT_EQ("clientSideWebRequest { uri " + hs("/api") + " query " + hs("a=1") + " method " + hs("POST") +
                  " responseCode: 200 hostIpContainer { portNo: 8080 ipnumbers { protocoltype: 4 value: "
                  "\"\\n\\000\\000\\001\" } } willWaitForRevokeDecision: true isRevoked: false requestHeader { key " +
                  hs("Accept") + " values " + hs("a") + " values " + hs("b") + " } requestHeader { key " +
                  hs("accept") + " values " + hs("c") + " } requestHeader { key " + hs("Proxy-Authorization") +
                  " values " + hs("****") + " } responseHeader { key " + hs("Set-Cookie") + " values " + hs("****") +
                  " } }",
              wire_.writeAndDecode(attachment, false));
    util::HashableString host;
    EXPECT_FALSE(attachment.getHostname(host)) << "the host name is cleared with the other strings";

    // A second endpoint with another port is offered on purpose: once a container has been
    // written, not even the end of the node sends a new one.
    attachment.setResolvedEndpoint(resolved(81));
    EXPECT_EQ("clientSideWebRequest { willWaitForRevokeDecision: true isRevoked: false }",
              wire_.writeAndDecode(attachment, true))
        << "the IP container once in the attachment's life; the revoke flags every time";

    correlationtest::Engine engine_;
    std::ostringstream log;
    attachment.toString(*engine_.engine, log);
    // What survives the writes shows here: the port and both flags keep their values, while the
    // response code is back at its unset -1.
    EXPECT_EQ(
        "uri=(EMPTY),method=(EMPTY),query=(EMPTY),responseCode=-1,hostname=(EMPTY),portno=8080,"
        "willWaitForRevokeDecision=1,isRevoked=0,no logging of requestHeader and responseHeader yet",
        log.str());
}

TEST_F(ClientWebRequestAttachmentTest, writesOnlyWhatWasSetAndTheEndpointWhenItIsDue) {
    // Field 6 set to 0 leaves no trace in either message below, and the host name is not written
    // as a string.
    ClientWebRequestAttachment attachment;
    set(attachment, 0, str("/a"));
    set(attachment, 2, str("GET"));
    set(attachment, 6, AttachmentValue::integer(0));
    set(attachment, 4, str("h"));
    attachment.setResolvedEndpoint(resolved(80));
    EXPECT_EQ("clientSideWebRequest { uri " + hs("/a") + " method " + hs("GET") + " }",
              wire_.writeAndDecode(attachment, false))
        << "no port: the IP container waits for the end of the node";
    set(attachment, 3, AttachmentValue::integer(-1));
    // The response code -1 counts as unset and is left out. With no field 5, the port falls back
    // to the endpoint's 80.
    EXPECT_EQ(
        "clientSideWebRequest { hostIpContainer { portNo: 80 ipnumbers { protocoltype: 4 value: "
        "\"\\n\\000\\000\\001\" } } }",
        wire_.writeAndDecode(attachment, true))
        << "the node ended: the container with the endpoint's own port";

    ClientWebRequestAttachment unresolved;
    // Without an endpoint the end of the node still yields a container, only an empty one.
    EXPECT_EQ("clientSideWebRequest { hostIpContainer { } }", wire_.writeAndDecode(unresolved, true));

    correlationtest::Engine engine_;
    std::ostringstream fresh;
    ClientWebRequestAttachment blank;
    EXPECT_TRUE(blank.toString(*engine_.engine, fresh));
    // isRevoked is missing from this text because the request does not wait for a revoke decision;
    // the earlier log, with that flag at 1, shows it.
    EXPECT_EQ(
        "uri=(EMPTY),method=(EMPTY),query=(EMPTY),responseCode=-1,hostname=(EMPTY),portno=-1,"
        "willWaitForRevokeDecision=0,no logging of requestHeader and responseHeader yet",
        fresh.str());
}

TEST_F(ClientWebRequestAttachmentTest, headerFormsAndRefusedIds) {
    ClientWebRequestAttachment attachment;
    std::unique_ptr<correlation::HeaderMap> map(new correlation::HeaderMap());
    // The map is filled first, since the value takes over its ownership in the next step and the
    // local pointer is then empty.
    map->addHeader(text("X"), text("1"));
    AttachmentValue whole = AttachmentValue::object(std::move(map));
    set(attachment, 108, whole);
    // While a whole map is held, a single pair is refused. The message is the text of the
    // condition that failed.
    try {
        set(attachment, 8, pair("A", "1"));
        ADD_FAILURE();
    } catch (const util::AssertionErrorException& error) {
        EXPECT_EQ("! requestHeadersComplex", error.getMessage());
    }
    std::unique_ptr<correlation::HeaderMap> secondMap(new correlation::HeaderMap());
    AttachmentValue second = AttachmentValue::object(std::move(secondMap));
    try {
        set(attachment, 108, second);
        ADD_FAILURE();
    } catch (const util::AssertionErrorException& error) {
        EXPECT_EQ("! requestHeadersComplex && ! requestHeaders", error.getMessage());
    }
    // A refused map stays with the caller's value. This matters below, where the same value is
    // handed over again as the response headers.
    EXPECT_NE(nullptr, second.getObject());
    // The first map is still held here, yet the error is invalid_argument and not the assertion:
    // the kind of value is checked before the state.
    EXPECT_THROW(set(attachment, 108, AttachmentValue::integer(reinterpret_cast<intptr_t>(second.getObject()))),
                 std::invalid_argument)
        << "an address in an integer is never taken for a map";
    EXPECT_EQ("clientSideWebRequest { requestHeader { key " + hs("X") + " values " + hs("1") + " } }",
              wire_.writeAndDecode(attachment, false));
    // The write above emptied the request headers, so the simple form is open again; the pair
    // itself goes out with the next write.
    EXPECT_NO_THROW(set(attachment, 8, pair("A", "1"))) << "the written map was released";
    EXPECT_NO_THROW(correlationtest::AttachmentWire::write(attachment, false));
    EXPECT_NO_THROW(set(attachment, 109, second)) << "after a write the simple response list is empty";

    EXPECT_EQ("CLIENT_WEB_REQUEST_RESPONSE_HEADER_MAP", attachment.getFieldName(109));
    // Asking for the name of an unknown id is harmless and returns its number, whereas setting
    // that id throws.
    EXPECT_EQ("10", attachment.getFieldName(10));
    try {
        attachment.setField(10, AttachmentValue::integer(1));
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ("invalid ATTACHMENT_FIELD_ID 10 passed to \"ClientWebRequestAttachment\"", error.what());
    }
}

}  // namespace
