/*
 * Checks what the CTG request and response attachments put on the wire over several writes. A test
 * sets fields by number, lets the wire helper encode the attachment and decode it to text, and
 * compares the whole text, so a field too many fails as well as a missing one. Writing changes the
 * attachment: values already sent are dropped, which makes the order of sets and writes part of
 * each expectation.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/CtgRequestAttachment.h"
#include "correlation/attachments/CtgResponseAttachment.h"

namespace {

using correlation::AttachmentValue;
using correlation::CtgRequestAttachment;
using correlation::CtgResponseAttachment;
using correlationtest::hs;
using correlationtest::ipv4;
using correlationtest::set;
using correlationtest::str;

class CtgAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

TEST_F(CtgAttachmentsTest, theServerSideFlagGoesOutEveryTimeTheRestOnceTheEndpointAfterResolution) {
    CtgRequestAttachment request;
    EXPECT_EQ("ctgRequest { isServerSide: false }", wire_.writeAndDecode(request, false));
    set(request, 0, AttachmentValue::integer(int64_t(1) << 32));
    set(request, 1, str("ECI"));
    set(request, 2, AttachmentValue::integer(2));
    set(request, 3, str("tcp://gw.local:2006"));
    set(request, 8, str("PAYPROG"));
    EXPECT_EQ("ctgRequest { isServerSide: true requestType " + hs("ECI") + " flowType: 2 gatewayUrl " +
                  hs("tcp://gw.local:2006") + " program " + hs("PAYPROG") + " }",
              wire_.writeAndDecode(request, false))
        << "the flag tests all 64 bits; no port known yet, so no IP container";
    // The host container needs a resolved endpoint. The endpoint is built with -1 as its second
    // argument, and the message still carries the port 2006 set here.
    request.setPortNo(2006);
    request.setResolvedEndpoint(correlationtest::resolvedEndpoint(1, -1));
    EXPECT_EQ("ctgRequest { isServerSide: true hostIpContainer { portNo: 2006 " + ipv4(1) + " } }",
              wire_.writeAndDecode(request, false));
    // Raising the change flag brings back none of the values already sent; only the server-side
    // flag is repeated.
    request.setChanged(true);
    EXPECT_EQ("ctgRequest { isServerSide: true }", wire_.writeAndDecode(request, true));
    EXPECT_TRUE(request.hostnameContainsPort());

    CtgResponseAttachment response;
    EXPECT_FALSE(response.hostnameContainsPort());
    set(response, 1, str("ECI"));
    set(response, 2, AttachmentValue::integer(-3));
    EXPECT_EQ("ctgResponse { isServerSide: false requestType " + hs("ECI") + " rc: -3 }",
              wire_.writeAndDecode(response, false));
    correlationtest::Engine engine_;
    std::ostringstream log;
    response.toString(*engine_.engine, log);
    // The write above has already reset the fields, so the log shows an empty request type and -1
    // instead of ECI and -3.
    EXPECT_EQ("isServerSide=0,requestType=(EMPTY),rc=-1", log.str());
    // The response reports its request type under a name with the request's prefix, so code that
    // looks fields up by name must expect it.
    EXPECT_EQ("CTG_REQUEST_REQUEST_TYPE_ID", response.getFieldName(1));
}

}  // namespace
