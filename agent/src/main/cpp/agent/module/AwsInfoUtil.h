// The AWS Lambda function that the agent's JavaScript part reported by its
// ARN: the text and id under which the OS information names it. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace module {
namespace AwsInfoUtil {

struct LambdaId {
    // Function name, region, "_" and account.
    std::string text;
    // The MD5 fold of text.
    std::uint64_t id = 0;
};

// "arn:aws:lambda:<region>:<account>:function:<name>[:<qualifier>]". Throws
// util::BaseException "Non valid AWS Lambda ARN: " and the ARN in double
// quotes for anything else, an empty name included.
LambdaId parseLambdaArn(const std::string& arn);

}  // namespace AwsInfoUtil
}  // namespace module
}  // namespace agent
