/*
 * Turns an AWS Lambda function ARN into a text of name, region and account, and a 64-bit id made
 * from that text. Input that does not fit the expected layout throws BaseException with the ARN in
 * its message.
 */
#include "agent/module/AwsInfoUtil.h"

#include "util/BaseException.h"
#include "util/ThrowWithLocation.h"
#include "virtualization/Md5ToId64.h"

namespace agent {
namespace module {
namespace AwsInfoUtil {

namespace {

const std::string PREFIX = "arn:aws:lambda:";
const std::string FUNCTION = ":function:";

[[noreturn]] void throwInvalidArn(const std::string& arn) {
    KESTROVA_THROW(util::BaseException, "Non valid AWS Lambda ARN: \"" + arn + "\"");
    __builtin_unreachable();
}

}  // namespace

LambdaId parseLambdaArn(const std::string& arn) {
    if (arn.compare(0, PREFIX.size(), PREFIX) != 0) throwInvalidArn(arn);
    const std::size_t regionEnd = arn.find(':', PREFIX.size());
    if (regionEnd == std::string::npos) throwInvalidArn(arn);
    const std::size_t accountEnd = arn.find(':', regionEnd + 1);
    if (accountEnd == std::string::npos) throwInvalidArn(arn);
    if (arn.compare(accountEnd, FUNCTION.size(), FUNCTION) != 0) throwInvalidArn(arn);
    const std::size_t nameStart = accountEnd + FUNCTION.size();
    // A version or alias after the name is cut off, so all qualifiers of one function share one
    // id.
    std::size_t nameEnd = arn.find(':', nameStart);
    if (nameEnd == std::string::npos) nameEnd = arn.size();
    if (nameEnd == nameStart) throwInvalidArn(arn);
    LambdaId result;
    // "arn:aws:lambda:us-east-1:123:function:foo:7" gives "foous-east-1_123". The id is made from
    // this text, so a changed layout changes the ids.
    result.text = arn.substr(nameStart, nameEnd - nameStart) + arn.substr(PREFIX.size(), regionEnd - PREFIX.size()) +
                  "_" + arn.substr(regionEnd + 1, accountEnd - regionEnd - 1);
    result.id = virtualization::md5ToId64(result.text);
    return result;
}

}  // namespace AwsInfoUtil
}  // namespace module
}  // namespace agent
