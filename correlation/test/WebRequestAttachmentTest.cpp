/*
 * Checks how a web request attachment turns field values set by id into one wire message, across
 * first and repeated writes. The tests set fields through shared helpers, write with or without
 * the complete-node flag, and compare the decoded text as a whole, so wire order and left-out
 * fields count too. The attachment remembers what it has sent and what was announced before its
 * first write, so the order of set and write calls is itself under test. Header maps, refused ids,
 * log text and the sampling key are covered as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/HeaderMap.h"
#include "correlation/attachments/WebRequestAttachment.h"
#include "util/AssertionErrorException.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::WebRequestAttachment;
using correlationtest::hs;
using correlationtest::pair;
using correlationtest::set;
using correlationtest::str;
using correlationtest::text;

// Builds the decoded text of the feature flags, which closes each expected web request. flag1 to
// flag3 are fixed at 1; the four arguments, 0 or 1, say what had been set or announced by the
// first write.
std::string flags(int applicationId, int serverName, int contextRoot, int proxies) {
    return "featureFlags { flag1: 1 flag2: 1 flag3: 1 hasApplicationId: " + std::to_string(applicationId) +
           " hasServerName: " + std::to_string(serverName) + " hasContextRoot: " + std::to_string(contextRoot) +
           " hasProxyAddresses: " + std::to_string(proxies) + " }";
}

// Builds a container for the IPv4 address 10.0.0.last. A negative port leaves the port unset, and
// the decoded text then has no portNo at all.
util::IpContainer container(unsigned char last, int port) {
    util::IpContainer result;
    const unsigned char bytes[4] = {10, 0, 0, last};
    result.addAddress(util::IpContainer::Address::IPv4, bytes);
    if (port >= 0) result.setPort(port);
    return result;
}

// The returned value owns the new map until an attachment takes it over, which a caller can see by
// getObject() turning null.
AttachmentValue headerMapValue(std::initializer_list<std::pair<const char*, const char*>> headers) {
    std::unique_ptr<correlation::HeaderMap> map(new correlation::HeaderMap());
    for (const auto& header : headers) map->addHeader(text(header.first), text(header.second));
    return AttachmentValue::object(std::move(map));
}

class WebRequestAttachmentTest : public ::testing::Test {
protected:
    // Every field, each kind of list and map, the derived addresses.
    static void fillEverything(WebRequestAttachment& attachment) {
        set(attachment, 0, str("10.0.0.9"));
        set(attachment, 1, str("GET"));
        set(attachment, 2, str("/shop"));
        set(attachment, 3, str("q=1"));
        set(attachment, 4, str("tag"));
        set(attachment, 5, str("example.com"));
        set(attachment, 6, AttachmentValue::integer(120));
        set(attachment, 7, AttachmentValue::integer(0));
        set(attachment, 8, pair("Accept", "a"));
        set(attachment, 8, pair("Authorization", "Basic c2VjcmV0"));
        set(attachment, 8, pair("Accept", "b"));
        set(attachment, 9, str("192.168.1.1"));
        set(attachment, 10, str("10.0.0.2"));
        set(attachment, 11, pair("attr", "1"));
        set(attachment, 11, pair("attr", "2"));
        set(attachment, 12, pair("session", "s"));
        set(attachment, 14, AttachmentValue::integer(200));
        set(attachment, 15, AttachmentValue::integer(80));
        set(attachment, 16, AttachmentValue::integer(512));
        set(attachment, 18, str("app-1"));
        set(attachment, 19, pair("Set-Cookie", "sid=1"));
        set(attachment, 19, pair("Content-Type", "text/html"));
        set(attachment, 20, pair("p", "1"));
        set(attachment, 21, pair("c", "1"));
        set(attachment, 22, pair("V", "1"));
        set(attachment, 26, str("srv"));
        set(attachment, 27, str("/ctx"));
        // Addresses go in as ready containers through their own setters and come out as
        // remoteAddress and proxyAddresses. The strings of fields 9 and 10 do not appear as text
        // in the expected message.
        attachment.setRemoteAddressContainer(container(2, 443));
        // One proxy without a port and one with, so both shapes of the container message are
        // covered. Their order here is their order on the wire.
        attachment.setForwardedFor({container(7, -1), container(8, 8080)});
    }

    // Decoding goes through this object, while AttachmentWire::write is called statically, so
    // bytes that a test drops never pass through it.
    correlationtest::AttachmentWire wire_;
};

// The expected text follows wire order, not the order of the set calls: hostName, set as field 5,
// comes after the request attributes. Repeated keys are folded in two ways: the two Accept values
// share one header entry, while the second value of attr replaces the first. Authorization and
// Set-Cookie keep their keys but show **** as their value.
TEST_F(WebRequestAttachmentTest, everyFieldIsWrittenAndDecodedAndSentOnce) {
    WebRequestAttachment attachment;
    fillEverything(attachment);
    const std::string proxies =
        "proxyAddresses { ipnumbers { protocoltype: 4 value: \"\\n\\000\\000\\007\" } } "
        "proxyAddresses { portNo: 8080 ipnumbers { protocoltype: 4 value: \"\\n\\000\\000\\010\" } } "
        "remoteAddress { portNo: 443 ipnumbers { protocoltype: 4 value: \"\\n\\000\\000\\002\" } }";
    EXPECT_EQ("webRequest { clientIp " + hs("10.0.0.9") + " requestMethod " + hs("GET") + " uri " + hs("/shop") +
                  " queryString " + hs("q=1") + " httpTag " + hs("tag") + " requestHeaderSize: 120 requestBodySize: 0" +
                  " requestHeaders { key " + hs("Accept") + " values " + hs("a") + " values " + hs("b") + " }" +
                  " requestHeaders { key " + hs("Authorization") + " values " + hs("****") + " }" +
                  " requestAttributes { key " + hs("attr") + " value " + hs("2") + " }" + " hostName " +
                  hs("example.com") + " requestCookies { key " + hs("c") + " values " + hs("1") + " }" +
                  " responseStatus: 200 responseHeaderSize: 80 responseBodySize: 512" + " responseHeaders { key " +
                  hs("Set-Cookie") + " values " + hs("****") + " }" + " responseHeaders { key " + hs("Content-Type") +
                  " values " + hs("text/html") + " }" + " parameters { key " + hs("p") + " values " + hs("1") + " }" +
                  " applicationId " + hs("app-1") + " serverVariables { key " + hs("V") + " values " + hs("1") + " }" +
                  " sessionEntries { key " + hs("session") + " value " + hs("s") + " }" + " serverName " + hs("srv") +
                  " contextRoot " + hs("/ctx") + " " + proxies + " " + flags(1, 1, 1, 1) + " }",
              wire_.writeAndDecode(attachment, true));

    // No field is set between the two writes, only the changed mark, so a request or response
    // value showing up again would mean that the first write had not used it up.
    attachment.setChanged(true);
    EXPECT_EQ("webRequest { " + proxies + " " + flags(1, 1, 1, 1) + " }", wire_.writeAndDecode(attachment, true))
        << "each value once; the feature flags and the derived addresses every time";
}

// Response status, sizes and headers may be set at any time before the node is complete. They are
// held back by each write that passes false and go out with the one that passes true, while
// request fields such as the URI leave at once.
TEST_F(WebRequestAttachmentTest, theResponsePartWaitsForTheCompleteNode) {
    WebRequestAttachment attachment;
    set(attachment, 2, str("/a"));
    set(attachment, 14, AttachmentValue::integer(404));
    set(attachment, 16, AttachmentValue::integer(-2));
    set(attachment, 15, AttachmentValue::integer(-1));
    set(attachment, 19, pair("Server", "x"));
    set(attachment, 31, AttachmentValue::integer(0));
    // Field 31 was set to 0 and still turns hasApplicationId on: setting it is the announcement,
    // whatever the number. The flag stays 1 in the later writes.
    EXPECT_EQ("webRequest { uri " + hs("/a") + " " + flags(1, 0, 0, 0) + " }", wire_.writeAndDecode(attachment, false));
    set(attachment, 18, str("late-but-announced"));
    set(attachment, 7, AttachmentValue::integer(5));
    // The application id is already set here, yet only the body size goes out. The id waits for
    // the complete node, like the response values.
    EXPECT_EQ("webRequest { requestBodySize: 5 " + flags(1, 0, 0, 0) + " }", wire_.writeAndDecode(attachment, false));
    // Written and decoded in two steps because the raw bytes are searched below as well.
    const std::string bytes = correlationtest::AttachmentWire::write(attachment, true);
    EXPECT_EQ("webRequest { responseStatus: 404 responseBodySize: -2 responseHeaders { key " + hs("Server") +
                  " values " + hs("x") + " } applicationId " + hs("late-but-announced") + " " + flags(1, 0, 0, 0) +
                  " }",
              wire_.decode(bytes))
        << "a size of -1 is never sent";
    // Decoded text shows the number but not its width, hence the search in the bytes. The tag is
    // 17 * 8 + 0 = 136, as a varint 88 01. The value -2 is sign-extended to 64 bits, which gives
    // fe, eight times ff and a final 01. Together that makes the 12 bytes given as the length.
    EXPECT_NE(std::string::npos, bytes.find(std::string("\x88\x01\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)))
        << "-2 as a ten-byte varint under the two-byte tag of field 17";
}

// The first write settles which late fields are accepted. Each case takes a new attachment, sets
// at most one field, writes, and then tries the late one.
TEST_F(WebRequestAttachmentTest, lateFieldsAreRefusedUnlessSetOrAnnouncedBeforeTheFirstWrite) {
    struct Case {
        correlation::ATTACHMENT_FIELD_ID announce;  // -1: none
        correlation::ATTACHMENT_FIELD_ID late;
        bool accepted;
    };
    // {29, 26, true} reads: field 29, set before the write, lets the server name in after it. {26,
    // 26, true} shows that an early value also clears the way for a later one, and {-1, 29, false}
    // that an announcement can itself come too late.
    const Case cases[] = {{-1, 26, false}, {29, 26, true}, {-1, 29, false}, {26, 26, true},
                          {-1, 27, false}, {30, 27, true}, {-1, 18, false}, {31, 18, true}};
    for (const Case& c : cases) {
        WebRequestAttachment attachment;
        // Ids below 29 take a string in this table, while the announcing ids 29 to 31 take an
        // integer.
        if (c.announce >= 0) set(attachment, c.announce, c.announce < 29 ? str("early") : AttachmentValue::integer(0));
        // The bytes are dropped; the write matters only because it fixes what was announced.
        correlationtest::AttachmentWire::write(attachment, false);
        if (c.accepted) {
            EXPECT_NO_THROW(set(attachment, c.late, c.late < 29 ? str("late") : AttachmentValue::integer(0)));
            continue;
        }
        // A plain try block instead of EXPECT_THROW, because the message with the field number in
        // it is compared too.
        try {
            set(attachment, c.late, c.late < 29 ? str("late") : AttachmentValue::integer(0));
            // Reports the missing exception without leaving the loop, so the remaining cases still
            // run.
            ADD_FAILURE() << c.late;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ("Field ATTACHMENT_FIELD_ID " + std::to_string(c.late) +
                          " set too late on \"WebRequestAttachment\" (already sent)",
                      error.what());
        }
    }

    // A server name set before the first write may be replaced afterwards, and each new value is
    // sent, unlike a value that is merely still there.
    WebRequestAttachment attachment;
    set(attachment, 26, str("first"));
    EXPECT_EQ("webRequest { serverName " + hs("first") + " " + flags(0, 1, 0, 0) + " }",
              wire_.writeAndDecode(attachment, false));
    set(attachment, 26, str("second"));
    // Neither the proxies nor the application id were set or announced before the write, so the
    // direct setters throw just as setting by id does.
    EXPECT_THROW(attachment.setForwardedFor({container(1, -1)}), std::invalid_argument);
    EXPECT_THROW(attachment.setApplicationId(text("x")), std::invalid_argument);
    EXPECT_EQ("webRequest { serverName " + hs("second") + " " + flags(0, 1, 0, 0) + " }",
              wire_.writeAndDecode(attachment, false))
        << "the refused proxies left nothing behind";

    // The direct setter for the server name does not throw here, although setting field 26 by id
    // would. The name is simply not sent, and its flag stays 0.
    WebRequestAttachment unannounced;
    correlationtest::AttachmentWire::write(unannounced, false);
    unannounced.setServerName(text("from-processing"));
    EXPECT_EQ("webRequest { " + flags(0, 0, 0, 0) + " }", wire_.writeAndDecode(unannounced, false))
        << "a server name is sent only when announced or set by id";
}

// Headers arrive either one by one (fields 8 and 19) or as a whole map (108 and 119). Once one
// form has started, the other is refused with an assertion. Values from a map are masked like
// listed ones, as Cookie and Set-Cookie show.
TEST_F(WebRequestAttachmentTest, headerListsAndHandedOverMapsExcludeEachOther) {
    WebRequestAttachment listFirst;
    set(listFirst, 8, pair("A", "1"));
    // The message names two conditions because a map can be refused on account of an earlier map
    // or of a started list. A single header, tried further down, has only the map to check.
    try {
        set(listFirst, 108, headerMapValue({{"B", "2"}}));
        ADD_FAILURE();
    } catch (const util::AssertionErrorException& error) {
        EXPECT_EQ("! requestHeadersComplex && ! requestHeaders", error.getMessage());
    }
    correlationtest::AttachmentWire::write(listFirst, false);
    EXPECT_THROW(set(listFirst, 108, headerMapValue({{"B", "2"}})), util::AssertionErrorException)
        << "the list stays started after it was sent";

    WebRequestAttachment mapFirst;
    // A named value, so that the test can look into it after the call: an accepted map has left
    // it.
    AttachmentValue map = headerMapValue({{"Cookie", "sid=2"}, {"B", "2"}});
    set(mapFirst, 108, map);
    EXPECT_EQ(nullptr, map.getObject()) << "taken over";
    try {
        set(mapFirst, 8, pair("A", "1"));
        ADD_FAILURE();
    } catch (const util::AssertionErrorException& error) {
        EXPECT_EQ("! requestHeadersComplex", error.getMessage());
    }
    // Used again after the write below. That works because the refusal leaves the map in place,
    // and because sending the first map makes room for another.
    AttachmentValue second = headerMapValue({{"C", "3"}});
    EXPECT_THROW(set(mapFirst, 108, second), util::AssertionErrorException);
    EXPECT_NE(nullptr, second.getObject()) << "a refused map stays with the caller";
    EXPECT_EQ("webRequest { requestHeaders { key " + hs("Cookie") + " values " + hs("****") +
                  " } requestHeaders { key " + hs("B") + " values " + hs("2") + " } " + flags(0, 0, 0, 0) + " }",
              wire_.writeAndDecode(mapFirst, false));
    set(mapFirst, 108, second);
    EXPECT_EQ("webRequest { requestHeaders { key " + hs("C") + " values " + hs("3") + " } " + flags(0, 0, 0, 0) + " }",
              wire_.writeAndDecode(mapFirst, false))
        << "another map after the first was sent";

    // Response maps follow two rules at once: they exclude single response headers, and they wait
    // for the complete node, so the first write holds nothing but the flags.
    WebRequestAttachment response;
    set(response, 119, headerMapValue({{"Set-Cookie", "a=b"}}));
    EXPECT_THROW(set(response, 19, pair("X", "1")), util::AssertionErrorException);
    EXPECT_EQ("webRequest { " + flags(0, 0, 0, 0) + " }", wire_.writeAndDecode(response, false));
    EXPECT_EQ("webRequest { responseHeaders { key " + hs("Set-Cookie") + " values " + hs("****") + " } " +
                  flags(0, 0, 0, 0) + " }",
              wire_.writeAndDecode(response, true));
}

TEST_F(WebRequestAttachmentTest, namesLogTextSamplingKeyAndPostProcessing) {
    WebRequestAttachment attachment;
    EXPECT_EQ("WEBREQUEST_REMOTE_ADRESS", attachment.getFieldName(10));
    EXPECT_EQ("WEBREQUEST_RESPONSE_HEADERS_MAP", attachment.getFieldName(119));
    // Ids with no settable field behind them: the name is then the number as text, and setting one
    // throws.
    for (int32_t refused : {13, 17, 28, 120}) {
        EXPECT_EQ(std::to_string(refused), attachment.getFieldName(refused));
        EXPECT_THROW(set(attachment, refused, str("x")), std::invalid_argument);
    }
    correlationtest::Engine engine_;
    // Strings never set are logged as (EMPTY) and sizes never set as -1, the same number that is
    // not sent.
    std::ostringstream fresh;
    EXPECT_TRUE(attachment.toString(*engine_.engine, fresh));
    EXPECT_EQ(
        "uri=(EMPTY),clientIP=(EMPTY),requestMethod=(EMPTY),queryString=(EMPTY),httpTag=(EMPTY),"
        "requestedHostname=(EMPTY),requestBodySize=-1,requestHeaderSize=-1,other values not implemented yet",
        fresh.str());

    set(attachment, 2, str("/x"));
    set(attachment, 1, AttachmentValue::string(util::HashableString("POST", 1209, 0xabcdef)));
    // A string made from text alone is logged with NOHASH. One that brings its hash shows it
    // padded to sixteen hex digits, so 0xabcdef becomes 0x0000000000abcdef.
    std::ostringstream filled;
    attachment.toString(*engine_.engine, filled);
    EXPECT_EQ(
        "uri=('/x',UTF8,NOHASH),clientIP=(EMPTY),requestMethod=(H=0x0000000000abcdef,'POST',UTF8),"
        "queryString=(EMPTY),httpTag=(EMPTY),requestedHostname=(EMPTY),requestBodySize=-1,"
        "requestHeaderSize=-1,other values not implemented yet",
        filled.str());
    // The URL sampling key of the default level: the text as a US-ASCII string.
    EXPECT_EQ(util::hashBytes16("/x", 2, 367), attachment.getSamplingKey(*engine_.engine));

    util::HashableString out;
    std::vector<util::HashableString> forwarded;
    EXPECT_FALSE(attachment.hasApplicationId());
    EXPECT_FALSE(attachment.getForwardedForAndRemoteAddress(forwarded, out));
    set(attachment, 9, str("1.1.1.1"));
    set(attachment, 9, str("2.2.2.2"));
    // Setting field 9 twice gives two entries in the order of the calls, so index 1 holds the
    // second address. Before that, with no address set, the same call returned false.
    EXPECT_TRUE(attachment.getForwardedForAndRemoteAddress(forwarded, out));
    ASSERT_EQ(2u, forwarded.size());
    EXPECT_EQ("2.2.2.2", forwarded[1].text());
    // Nothing has been written from this attachment yet, so the setter is accepted without an
    // announcement.
    attachment.setApplicationId(text("app"));
    EXPECT_TRUE(attachment.hasApplicationId());
    EXPECT_FALSE(attachment.getServerName(out));
}

}  // namespace
