// Recognising AWS Lambda from the two variables its runtime sets. Any thread.
#pragma once

namespace virtualization {
namespace paas {
namespace aws {

// True when AWS_LAMBDA_FUNCTION_NAME and AWS_LAMBDA_FUNCTION_MEMORY_SIZE are both set.
bool isAwsLambda();

}  // namespace aws
}  // namespace paas
}  // namespace virtualization
