// Lambda function ARNs as the JavaScript part reports them: the function name,
// region and account make the text, its MD5 fold the id (checked against
// python3's hashlib), and anything that is not a function ARN is refused with
// the ARN quoted.
#include <gtest/gtest.h>

#include <string>

#include "OsiTestSupport.h"
#include "agent/module/AwsInfoUtil.h"
#include "util/BaseException.h"
#include "util/ExceptionText.h"

namespace {

using agent::module::AwsInfoUtil::parseLambdaArn;
using agenttest::md5Fold;

TEST(LambdaArnTest, functionArnsGiveNameRegionAndAccountWithTheQualifierIgnored) {
    const struct {
        const char* arn;
        const char* text;
    } cases[] = {
        {"arn:aws:lambda:eu-west-1:123456789012:function:orders", "orderseu-west-1_123456789012"},
        {"arn:aws:lambda:eu-west-1:123456789012:function:orders:7", "orderseu-west-1_123456789012"},
        {"arn:aws:lambda:eu-west-1:123456789012:function:orders:live", "orderseu-west-1_123456789012"},
        {"arn:aws:lambda::42:function:f", "f_42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arn);
        const agent::module::AwsInfoUtil::LambdaId id = parseLambdaArn(c.arn);
        EXPECT_EQ(id.text, c.text);
        EXPECT_EQ(id.id, md5Fold(c.text));
    }
}

TEST(LambdaArnTest, otherTextsAreRefusedWithTheArnQuoted) {
    const char* cases[] = {
        "arn:aws:lambda:eu-west-1:123456789012:function:",
        "arn:aws:lambda:eu-west-1:123456789012:function::7",
        "arn:aws:lambda:eu-west-1",
        "arn:aws:lambda:eu-west-1:123456789012",
        "arn:aws:s3:eu-west-1:123456789012:function:orders",
        "arn:aws:lambda:eu-west-1:123456789012:layer:orders",
        "",
    };
    for (const char* arn : cases) {
        SCOPED_TRACE(arn);
        try {
            parseLambdaArn(arn);
            ADD_FAILURE() << "accepted";
        } catch (const util::BaseException& error) {
            EXPECT_EQ(util::getExceptionText(error), std::string("Non valid AWS Lambda ARN: \"") + arn + "\"");
        }
    }
}

}  // namespace
