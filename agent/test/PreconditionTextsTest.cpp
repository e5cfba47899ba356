// The condition texts the agent core documents for its preconditions: they
// are part of its behaviour, so a renamed variable must not change them.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include "agent/ConcurrentCachedStrings.h"
#include "agent/HostnameResolver.h"
#include "agent/multiprocess/CmdSendMetrics.h"
#include "agent/multiprocess/genericmetrics/Event.h"
#include "testsupport/PreconditionText.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/FlagRegistry.h"
#include "util/IllegalArgumentException.h"
#include "util/consumption/Handler.h"

namespace {

using testsupport::preconditionText;
using util::AssertionErrorException;

// Breaks one precondition on each of four objects by passing a null pointer and compares the
// exception's text with a literal. The expected type is part of each check: three raise an
// assertion error, the string cache an illegal-argument error.
TEST(AgentPreconditionTextsTest, agentChecksThrowTheirDocumentedText) {
    agent::HostnameResolver resolver(false, 60, 60);
    // The handler is empty as well, yet the text has to name the agent.
    EXPECT_EQ("agent!=0", preconditionText<AssertionErrorException>(
                              [&] { resolver.start(nullptr, boost::shared_ptr<util::consumption::Handler>()); }));
    agent::multiprocess::CmdSendMetrics::Event metrics;
    EXPECT_EQ("sender != 0",
              preconditionText<AssertionErrorException>([&] { static_cast<void>(metrics.send(nullptr)); }));
    agent::multiprocess::genericmetrics::Event generic;
    EXPECT_EQ("sender != 0",
              preconditionText<AssertionErrorException>([&] { static_cast<void>(generic.send(nullptr)); }));
    // Declared before the cache, so the pool is destroyed after it.
    util::AprPool pool;
    util::FlagRegistry flags;
    agent::ConcurrentCachedStrings cache(nullptr, pool.get(), 8, 30000, nullptr, flags);
    // Only the value is null here; the spelling NULL differs from the 0 of the other texts and has
    // to stay.
    EXPECT_EQ("value != NULL",
              preconditionText<util::IllegalArgumentException>([&] { static_cast<void>(cache.put(5, nullptr)); }));
}

}  // namespace
