/*
 * Checks how an analyzer picks one of its analyses from the id of the entry attachment, and what
 * it returns when that analysis throws or is not set. Stub analyses return entries that carry
 * their own name and type, so the entry that comes back tells which one ran. The analyses are set
 * before analyze is called; each call gets a context built by hand and the engine, whose log takes
 * the failure text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "CorrelationFixture.h"
#include "correlation/detail/PathAnalyzer.h"

namespace {

using correlation::AnalyzerType;
using correlation::PathAnalyzer;
using correlation::PathAnalyzerContext;
using correlation::SamplingController;
typedef PathAnalyzer::EntrySharedPtr SamplingEntryPtr;

SamplingEntryPtr entry(const char* name, int32_t type) {
    return std::make_shared<SamplingController::Entry>(1, 0, type, 0, name);
}

PathAnalyzer::Task named(const char* name) {
    return [name](correlation::Correlation&, PathAnalyzerContext&) { return entry(name, 0); };
}

TEST(PathAnalyzer, choosesTheAnalysisByTheEntryAttachmentsKind) {
    correlationtest::Engine engine;
    PathAnalyzer analyzer;
    // The position in the list decides which kind of entry a stub serves; the last one also
    // receives the analyzer type and returns it as the entry type.
    PathAnalyzer::Tasks tasks{named("web"),
                              named("client"),
                              named("custom"),
                              named("rmi"),
                              named("method"),
                              [](correlation::Correlation&, PathAnalyzerContext&, AnalyzerType::Enum type) {
                                  return entry("generic", type);
                              }};
    analyzer.setTasks(tasks);
    struct Case {
        int32_t id;
        std::string name;
        int32_t type;
    };
    // Id 21 and the absence of an attachment both end in the method analysis. Several ids can
    // share one generic type, as 98 and 102 share 10.
    const Case cases[] = {
        {22, "web", 0},      {24, "client", 0},
        {33, "custom", 0},   {84, "rmi", 0},
        {25, "generic", 5},  {26, "generic", 5},
        {30, "generic", 2},  {36, "generic", 2},
        {85, "generic", 7},  {86, "generic", 7},
        {92, "generic", 8},  {101, "generic", 9},
        {98, "generic", 10}, {102, "generic", 10},
        {21, "method", 0},   {PathAnalyzerContext::NO_ATTACHMENT, "method", 0},
    };
    for (const Case& c : cases) {
        PathAnalyzerContext context{nullptr, c.id, nullptr, 0};
        SamplingEntryPtr chosen = analyzer.analyze(*engine.engine, context);
        ASSERT_TRUE(chosen) << c.id;
        EXPECT_EQ(c.name, chosen->getName()) << c.id;
        EXPECT_EQ(c.type, chosen->getType()) << c.id;
    }
}

TEST(PathAnalyzer, aThrowingAnalysisYieldsAnEmptyEntryAndAWarning) {
    correlationtest::Engine engine;
    PathAnalyzer analyzer;
    PathAnalyzer::Tasks tasks;
    tasks.webRequest = [](correlation::Correlation&, PathAnalyzerContext&) -> SamplingEntryPtr {
        throw std::runtime_error("broken");
    };
    analyzer.setTasks(tasks);
    PathAnalyzerContext context{nullptr, 22, nullptr, 0};
    EXPECT_FALSE(analyzer.analyze(*engine.engine, context));
    EXPECT_TRUE(engine.log.contains("PathAnalyzer failed in <no path> with broken")) << engine.log.joined();
    // Only the web analysis was set, so id 33 finds its own one empty and gets an empty entry.
    PathAnalyzerContext other{nullptr, 33, nullptr, 0};
    EXPECT_FALSE(analyzer.analyze(*engine.engine, other)) << "a missing analysis decides nothing";
}

}  // namespace
