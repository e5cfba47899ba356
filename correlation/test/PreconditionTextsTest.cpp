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

// Each call breaks one precondition and the text is compared exactly, including whether the
// condition says NULL or nullptr.
TEST(CorrelationPreconditionTextsTest, engineChecksThrowTheirDocumentedText) {
    correlationtest::Engine engine;
    correlation::Correlation& correlation = *engine.engine;
    EXPECT_EQ("aggregationRule!=NULL", preconditionText<AssertionErrorException>(
                                           [&] { static_cast<void>(correlation.registerAggregationRule(nullptr)); }));
    EXPECT_EQ("path!=NULL", preconditionText<AssertionErrorException>([&] { correlation.releaseSubPath(nullptr); }));
    // A list is checked element by element: one null entry gives the same text as releasing a
    // single null path.
    EXPECT_EQ("path!=NULL", preconditionText<AssertionErrorException>(
                                [&] { correlation.releaseSubPaths(std::vector<correlation::SubPath*>{nullptr}); }));
    // Building the processor without an allocator is accepted. The check comes with
    // serializePaths, and it comes even when there are no entries to write.
    correlation::SyncSubPathMessageProcessor processor(nullptr);
    std::vector<correlation::SyncSubPathMessageProcessor::Entry> entries;
    EXPECT_EQ("messageAllocator!=nullptr", preconditionText<AssertionErrorException>([&] {
                  static_cast<void>(processor.serializePaths(correlation, entries));
              }));
}

// The refused setup's owned collaborators are freed with it (the sanitizer builds see a leak).
TEST(CorrelationPreconditionTextsTest, theEngineChecksItsCollaboratorsFirst) {
    correlationtest::Engine engine;
    // Each row takes one part out of an otherwise complete setup. The log and the cluster ids
    // share one condition text, so that text does not tell which of them is absent.
    const struct {
        const char* text;
        // A plain function pointer is enough, as the lambdas in the rows capture nothing.
        void (*spoil)(correlation::Correlation::Setup& setup);
    } cases[] = {
        {"correlationState!=NULL", [](correlation::Correlation::Setup& setup) { setup.state = nullptr; }},
        {"timeProvider!=NULL", [](correlation::Correlation::Setup& setup) { setup.timeProvider.reset(); }},
        {"tagIds!=NULL", [](correlation::Correlation::Setup& setup) { setup.tagIds.reset(); }},
        {"collaborators!=NULL", [](correlation::Correlation::Setup& setup) { setup.log = nullptr; }},
        {"collaborators!=NULL", [](correlation::Correlation::Setup& setup) { setup.clusterIds = nullptr; }},
    };
    for (const auto& c : cases) {
        // The setup is made anew for each row because the constructor takes it by move. It is
        // built inside the callable, so its parts are gone again once the exception has left it.
        EXPECT_EQ(c.text, preconditionText<AssertionErrorException>([&] {
                      correlation::Correlation::Setup setup = engine.makeSetup(correlation::CorrelationStartupConfig());
                      c.spoil(setup);
                      correlation::Correlation refused(std::move(setup));
                  }));
    }
}

}  // namespace
