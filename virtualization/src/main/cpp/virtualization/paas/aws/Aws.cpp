/*
 * Checks only that both variables are present, whatever their values, and skips the second lookup
 * when the first finds nothing.
 */
#include "virtualization/paas/aws/Aws.h"

#include "util/Environment.h"

namespace virtualization {
namespace paas {
namespace aws {

bool isAwsLambda() {
    return util::environment::getenv("AWS_LAMBDA_FUNCTION_NAME") != nullptr &&
           util::environment::getenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE") != nullptr;
}

}  // namespace aws
}  // namespace paas
}  // namespace virtualization
