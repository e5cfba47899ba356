/*
 * Checks four correlation attachments by filling their fields by index, writing them as protobuf
 * bytes and comparing the decoded text, and in places the raw bytes, with exact expectations. The
 * web request, application and health check attachments carry some numbers even when nothing was
 * set and keep their values across writes, while the mobile one writes nothing without a tag and
 * loses its tag once written. Before an attachment is written again without a new value, the tests
 * call setChanged(true). Indexes an attachment does not have must throw, and the log text is
 * checked apart from the wire form.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/ApplicationAttachment.h"
#include "correlation/attachments/UemHealthCheckAttachment.h"
#include "correlation/attachments/UemMobileWebrequestAttachment.h"
#include "correlation/attachments/UemWebRequestAttachment.h"

namespace {

using correlation::AttachmentValue;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

AttachmentValue uemNumber(int64_t value) { return AttachmentValue::integer(value); }

// Builds a new engine for each call, so no engine state carries over between two log texts. The
// expectation on toString is non-fatal: on failure the test is marked failed and whatever was
// streamed is still returned.
std::string logText(correlation::Attachment& attachment) {
    correlationtest::Engine engine;
    std::ostringstream out;
    EXPECT_TRUE(attachment.toString(*engine.engine, out));
    return out.str();
}

class UemAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

TEST_F(UemAttachmentsTest, uemWebRequestRepeatsEveryValueAndAlwaysCarriesItsIds) {
    correlation::UemWebRequestAttachment fresh;
    // Both ids go out as -1 although nothing was set; unset text fields are left out altogether.
    EXPECT_EQ("uemWebRequest { requestId: -1 responseId: -1 }", wire_.writeAndDecode(fresh, false));
    // Tag 0x8a 0x01, length 22, then -1 as ten-byte varints in the reverse of
    // the write order: field 5, then field 4.
    fresh.setChanged(true);
    // A negative varint is sign-extended to 64 bits: nine 0xff bytes carry 7 bits each, 63 in all,
    // and the final 0x01 carries the last one.
    const std::string minusOne("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);
    // The two tag bytes decode to 138 = 17 * 8 + 2, a length-delimited field 17. Inside, 0x28 is 5
    // * 8 and 0x20 is 4 * 8, both varints, so the length is 2 * (1 + 10) = 22 = 0x16.
    EXPECT_EQ(std::string("\x8a\x01\x16\x28", 4) + minusOne + "\x20" + minusOne,
              correlationtest::AttachmentWire::write(fresh, false));

    correlation::UemWebRequestAttachment attachment;
    set(attachment, 0, str("S1"));
    set(attachment, 1, str("pc"));
    set(attachment, 2, str("https://shop.example/"));
    set(attachment, 3, uemNumber(77));
    set(attachment, 4, uemNumber(-9));
    set(attachment, 5, str("V1"));
    set(attachment, 7, str(""));
    // The visitor was set to an empty text and must still appear: being set decides whether a text
    // is written, not its length.
    const std::string all = "uemWebRequest { sessionCookie " + hs("S1") + " pageContextCookie " + hs("pc") +
                            " referrer " + hs("https://shop.example/") + " requestId: 77 responseId: -9 visitId " +
                            hs("V1") + " visitor " + hs("") + " }";
    EXPECT_EQ(all, wire_.writeAndDecode(attachment, false));
    attachment.setChanged(true);
    EXPECT_EQ(all, wire_.writeAndDecode(attachment, true)) << "nothing is reset";
    // Index 6 is a gap between visitId at 5 and visitor at 7. Setting it throws, while asking for
    // its name gives the number as text.
    EXPECT_THROW(attachment.setField(6, str("x")), std::invalid_argument);
    EXPECT_EQ("6", attachment.getFieldName(6));
    EXPECT_NE(std::string::npos, logText(attachment).find(",ageContextCookie=")) << logText(attachment);
}

// The rule fields are indexes 2, 3, 4, 8 and 9. They reach the wire only with choiceReason 2; then
// the numeric ones go out even if unset, as 0 or false, but an unset pattern is left out.
TEST_F(UemAttachmentsTest, applicationWritesTheRuleOnlyWhenARuleChose) {
    struct Case {
        const char* name;
        int64_t reason;
        bool rule;  // the rule fields set
        int64_t port;
        // The marks in braces stand for text values and are replaced by their hs() form in the
        // loop below.
        const char* expected;
    } cases[] = {
        {"detected from the host, rule fields ignored", 1, true, 8080,
         "application { applicationName {N} choiceReason: 1 detectionReasonHeader {H} detectionReasonHost {O} "
         "detectionReasonPort: 8080 }"},
        {"a rule chose", 2, true, 0,
         "application { applicationName {N} choiceReason: 2 ruleAppliedMatchType: 3 ruleAppliedPattern {P} "
         "ruleAppliedIgnoreCase: true detectionReasonHeader {H} detectionReasonHost {O} detectionReasonPort: 0 "
         "ruleAppliedMatchTypeEx: 4 applicationMatchTarget: 2 }"},
        {"a rule chose, no rule set", 2, false, -1,
         "application { applicationName {N} choiceReason: 2 ruleAppliedMatchType: 0 ruleAppliedIgnoreCase: false "
         "detectionReasonHeader {H} detectionReasonHost {O} detectionReasonPort: -1 ruleAppliedMatchTypeEx: 0 "
         "applicationMatchTarget: 0 }"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        correlation::ApplicationAttachment attachment;
        set(attachment, 0, str("shop.example"));
        set(attachment, 1, uemNumber(item.reason));
        // Index 4 gets 2^32, whose low 32 bits are all zero, and must still come out as true.
        // Narrowing the value to 32 bits before testing it would turn it into false.
        if (item.rule) {
            set(attachment, 2, str("/shop"));
            set(attachment, 3, uemNumber(3));
            set(attachment, 4, uemNumber(0x100000000LL));
            set(attachment, 8, uemNumber(4));
            set(attachment, 9, uemNumber(2));
        }
        set(attachment, 5, str("Host"));
        set(attachment, 6, str("Shop.Example"));
        set(attachment, 7, uemNumber(item.port));
        std::string expected = item.expected;
        // The first entry spells out the pair type so that the element type of the list can be
        // deduced; the other entries convert to it.
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{N}", hs("shop.example")},
                                          {"{H}", hs("Host")},
                                          {"{O}", hs("Shop.Example")},
                                          {"{P}", hs("/shop")}}) {
            const std::size_t at = expected.find(mark);
            // {P} is missing from the expectations that carry no pattern, so a mark that is not
            // found is skipped.
            if (at != std::string::npos) expected.replace(at, mark.size(), value);
        }
        EXPECT_EQ(expected, wire_.writeAndDecode(attachment, false));
        attachment.setChanged(true);
        EXPECT_EQ(expected, wire_.writeAndDecode(attachment, true)) << "values stay after a write";
    }
    correlation::ApplicationAttachment fresh;
    EXPECT_EQ("application { choiceReason: 0 detectionReasonPort: 0 }", wire_.writeAndDecode(fresh, false));
    set(fresh, 4, uemNumber(-3));
    // Negative numbers count as true as well, so -3 is logged as 1. The log shows the rule field
    // although choiceReason is still 0, a case in which the wire form omits it.
    EXPECT_NE(std::string::npos, logText(fresh).find(",ruleAppliedIgnoreCase=1,")) << logText(fresh);
    EXPECT_THROW(fresh.setField(10, uemNumber(1)), std::invalid_argument);
}

TEST_F(UemAttachmentsTest, healthCheckAlwaysCarriesTheOutcome) {
    correlation::UemHealthCheckAttachment fresh;
    EXPECT_EQ("uemHealthCheck { isInjected: false injectionFailureReason: 0 }", wire_.writeAndDecode(fresh, false));

    // Index 0 gets 2 to show that a nonzero number other than 1 also becomes true on the wire and
    // 1 in the log. The failure reason keeps its sign.
    correlation::UemHealthCheckAttachment attachment;
    set(attachment, 0, uemNumber(2));
    set(attachment, 1, uemNumber(-4));
    set(attachment, 2, str(".shop.example"));
    set(attachment, 3, str("details"));
    set(attachment, 4, str("SHOP"));
    const std::string all = "uemHealthCheck { isInjected: true injectionFailureReason: -4 cookieDomain " +
                            hs(".shop.example") + " injectionDetailsLog " + hs("details") + " applicationId " +
                            hs("SHOP") + " }";
    EXPECT_EQ(all, wire_.writeAndDecode(attachment, false));
    attachment.setChanged(true);
    EXPECT_EQ(all, wire_.writeAndDecode(attachment, true));
    // Position 0 means that the log text has to start with these fields, not merely contain them.
    EXPECT_EQ(0u, logText(attachment).find("isInjected=1,injectionFailureReason=-4,cookieDomain="))
        << logText(attachment);
}

TEST_F(UemAttachmentsTest, aMobileTagGoesOutOnceAndNoTagWritesNothing) {
    correlation::UemMobileWebrequestAttachment attachment;
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, false)) << "not even an empty message";

    set(attachment, 1, str("MT_3_1_2"));
    const std::string written = correlationtest::AttachmentWire::write(attachment, false);
    // 0xa2 0x03 decodes to 418 = 52 * 8 + 2, a length-delimited field 52.
    EXPECT_EQ("\xa2\x03", written.substr(0, 2));
    EXPECT_EQ("uemMobileWebRequest { mobileTag " + hs("MT_3_1_2") + " }", wire_.decode(written));
    EXPECT_NE(std::string::npos, logText(attachment).find("mobileTag=")) << logText(attachment);
    // With the flag set, an unchanged attachment cannot be the reason for the empty result below.
    attachment.setChanged(true);
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, true)) << "the write emptied the tag";

    // An empty text with a character set still is a tag.
    set(attachment, 1, str(""));
    EXPECT_EQ("uemMobileWebRequest { mobileTag " + hs("") + " }", wire_.writeAndDecode(attachment, false));
    EXPECT_THROW(attachment.setField(0, str("x")), std::invalid_argument);
}

}  // namespace
