/*
 * Feeds AWS Lambda attachments numbered fields and checks the message text, the log text and the
 * sampling key that result. The service and client kinds share one class but number their fields
 * differently, so the meaning of an index depends on the kind passed to the constructor. Writing
 * changes the attachment: strings leave with the message, and later assertions depend on the
 * writes before them.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/AwsLambdaAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AwsLambdaAttachment;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

class AwsLambdaAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

// Supplies the expected words for the sampling keys. The seed must match the one the attachment's
// own strings are hashed with, or the key comparisons fail.
uint64_t hashOf(const std::string& text) { return util::hashBytes16(text.data(), text.size(), 1209); }

TEST_F(AwsLambdaAttachmentTest, fourStringsSentOnceAFreshOneWritesAnEmptyMessage) {
    AwsLambdaAttachment service(AwsLambdaAttachment::serviceKind());
    EXPECT_EQ("awsLambdaService { }", wire_.writeAndDecode(service, false));
    set(service, 0, str("resize"));
    set(service, 1, str("arn:aws:lambda:eu-west-1:1:function:resize"));
    set(service, 2, str("eu-west-1"));
    set(service, 3, str("1"));
    set(service, 3, str("2"));
    EXPECT_EQ("awsLambdaService { functionName " + hs("resize") + " invokedFunctionArn " +
                  hs("arn:aws:lambda:eu-west-1:1:function:resize") + " region " + hs("eu-west-1") + " accountId " +
                  hs("2") + " }",
              wire_.writeAndDecode(service, false))
        << "the second value set wins";
    // The write above has already taken the strings, so the log shows them as empty although all
    // four fields were set.
    std::ostringstream log;
    service.toString(*engine_.engine, log);
    EXPECT_EQ("functionName=(EMPTY),ARN=(EMPTY),region=(EMPTY),accountId=(EMPTY)", log.str());

    AwsLambdaAttachment client(AwsLambdaAttachment::clientKind());
    EXPECT_EQ("awsLambdaClient { }", wire_.writeAndDecode(client, true));
    set(client, 0, str("resize"));
    set(client, 1, str("eu-west-1"));
    set(client, 3, str("Root=1-2"));
    // Index 1 is the region here, whereas it is the ARN in the service kind. The unset requestId
    // is left out of the message.
    EXPECT_EQ("awsLambdaClient { functionName " + hs("resize") + " region " + hs("eu-west-1") + " traceId " +
                  hs("Root=1-2") + " }",
              wire_.writeAndDecode(client, false));
    EXPECT_EQ("", correlationtest::AttachmentWire::write(client, false)) << "nothing new: skipped";
    set(client, 2, str("req-7"));
    // Only the field set since the last write travels; the function name and region are not
    // repeated.
    EXPECT_EQ("awsLambdaClient { requestId " + hs("req-7") + " }", wire_.writeAndDecode(client, false));
}

TEST_F(AwsLambdaAttachmentTest, theClientKeyIsTheFunctionAndRegionTheServiceKeyAddsTheArn) {
    AwsLambdaAttachment first(AwsLambdaAttachment::clientKind());
    AwsLambdaAttachment second(AwsLambdaAttachment::clientKind());
    for (AwsLambdaAttachment* client : {&first, &second}) {
        set(*client, 0, str("resize"));
        set(*client, 1, str("eu-west-1"));
    }
    set(first, 2, str("req-1"));
    set(first, 3, str("trace-1"));
    set(second, 2, str("req-2"));
    // The request and trace ids differ between the two clients but are not among the hashed words,
    // so both get the same key.
    const uint64_t words[] = {hashOf("resize"), hashOf("eu-west-1")};
    EXPECT_EQ(util::hashBytes(words, sizeof(words), 0xe17a1465), first.getSamplingKey(*engine_.engine));
    EXPECT_EQ(first.getSamplingKey(*engine_.engine), second.getSamplingKey(*engine_.engine));

    AwsLambdaAttachment service(AwsLambdaAttachment::serviceKind());
    set(service, 0, str("resize"));
    set(service, 1, str("arn"));
    set(service, 2, str("eu-west-1"));
    // The hashing order is function, region, ARN, not the order of the field numbers, where the
    // ARN is 1 and the region 2.
    const uint64_t serviceWords[] = {hashOf("resize"), hashOf("eu-west-1"), hashOf("arn")};
    EXPECT_EQ(util::hashBytes(serviceWords, sizeof(serviceWords), 0xe17a1465), service.getSamplingKey(*engine_.engine));
    AwsLambdaAttachment swapped(AwsLambdaAttachment::serviceKind());
    set(swapped, 0, str("resize"));
    set(swapped, 1, str("eu-west-1"));
    set(swapped, 2, str("arn"));
    // Both attachments hold the same three strings, with ARN and region exchanged; the key depends
    // on which field holds which.
    EXPECT_NE(service.getSamplingKey(*engine_.engine), swapped.getSamplingKey(*engine_.engine));
    EXPECT_EQ(0u, service.getAggregationHash(*engine_.engine));
}

}  // namespace
