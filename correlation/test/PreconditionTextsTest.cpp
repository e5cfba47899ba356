// The condition texts the correlation engine documents for its
// preconditions: they are part of its behaviour, so a renamed variable must
// not change them.
#include <gtest/gtest.h>

#include <vector>

#include "CorrelationFixture.h"
#include "correlation/SyncSubPathMessageProcessor.h"
#include "testsupport/PreconditionText.h"
#include "util/AssertionErrorException.h"

namespace {

using testsupport::preconditionText;
using util::AssertionErrorException;

TEST(CorrelationPreconditionTextsTest, engineChecksThrowTheirDocumentedText) {
    correlationtest::Engine engine;
    correlation::Correlation& correlation = *engine.engine;
    EXPECT_EQ("aggregationRule!=NULL", preconditionText<AssertionErrorException>(
                                           [&] { static_cast<void>(correlation.registerAggregationRule(nullptr)); }));
    EXPECT_EQ("path!=NULL", preconditionText<AssertionErrorException>([&] { correlation.releaseSubPath(nullptr); }));
    EXPECT_EQ("path!=NULL", preconditionText<AssertionErrorException>(
                                [&] { correlation.releaseSubPaths(std::vector<correlation::SubPath*>{nullptr}); }));
    correlation::SyncSubPathMessageProcessor processor(nullptr);
    std::vector<correlation::SyncSubPathMessageProcessor::Entry> entries;
    EXPECT_EQ("messageAllocator!=nullptr", preconditionText<AssertionErrorException>([&] {
                  static_cast<void>(processor.serializePaths(correlation, entries));
              }));
}

TEST(CorrelationPreconditionTextsTest, theEngineChecksItsCollaboratorsFirst) {
    correlationtest::Engine engine;
    EXPECT_EQ("correlationState!=NULL", preconditionText<AssertionErrorException>([&] {
                  correlation::Correlation::Setup setup = engine.makeSetup(correlation::CorrelationStartupConfig());
                  setup.state = nullptr;
                  correlation::Correlation refused(std::move(setup));
              }));
}

}  // namespace
