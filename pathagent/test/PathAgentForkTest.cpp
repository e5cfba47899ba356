// Fork without a multi-process handler, run as a helper program.
#include <gtest/gtest.h>

#include "testsupport/ChildProcess.h"

TEST(PathAgentFork, aChildShutsItsCopyDownWithoutJoiningAndTheParentKeepsSending) {
    const testsupport::ChildResult result = testsupport::runChild({testsupport::helperPath("PathAgentForkHelper")}, {});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("childExit=0 timedOut=0 parentTraced=1 parentSent=1"), std::string::npos)
        << result.output;
}
