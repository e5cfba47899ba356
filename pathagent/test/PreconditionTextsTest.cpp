// The condition texts the path agent documents for its preconditions: they
// are part of its behaviour, so a renamed variable must not change them.
#include <gtest/gtest.h>

#include "PathAgentTestSupport.h"
#include "testsupport/PreconditionText.h"
#include "util/AssertionErrorException.h"

namespace {

TEST(PathAgentPreconditionTextsTest, withoutAMultiProcessHandlerOnlyOneHostnameResolverStarts) {
    pathagenttest::TestPathAgent agent("http://127.0.0.1:9");
    agent.options["enablehostnameresolution"] = "true";
    ASSERT_TRUE(agent.initialize());
    EXPECT_EQ("hostnameResolver==0",
              testsupport::preconditionText<util::AssertionErrorException>([&] { agent.startHostnameResolver(); }));
}

}  // namespace
