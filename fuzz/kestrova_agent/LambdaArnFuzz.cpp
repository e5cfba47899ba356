// Platform texts as the JavaScript part reports them: the Lambda ARN parser
// either refuses a text with its own exception or returns a non-empty text
// that the ARN holds piece by piece, with the text's MD5 fold as id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/module/AwsInfoUtil.h"
#include "util/BaseException.h"
#include "virtualization/Md5ToId64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string arn(reinterpret_cast<const char*>(data), size);
    try {
        const agent::module::AwsInfoUtil::LambdaId id = agent::module::AwsInfoUtil::parseLambdaArn(arn);
        const bool sound = arn.compare(0, 15, "arn:aws:lambda:") == 0 && arn.find(":function:") != std::string::npos &&
                           id.text.find('_') != std::string::npos && id.text.size() < arn.size() &&
                           id.id == virtualization::md5ToId64(id.text);
        if (!sound) std::abort();
    } catch (const util::BaseException&) {
    }
    return 0;
}
