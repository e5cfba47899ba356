// Simulated parents of root paths, switched on by debug settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CorrelationFixture.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/linking/LinkSimulation.h"
#include "util/HashableString.h"

namespace {

// The simulated tags vary from call to call, so the limits are checked on many of them. If the 15
// lengths were equally likely, each would come up about 200 times in 3000 rounds.
TEST(LinkSimulationTest, CustomTagsHaveOneToFifteenBytesNoneOfThemFf) {
    // Indexed by length, so index 15 needs 16 entries and index 0 stays unused. The two size
    // ASSERTs keep the index in range.
    bool lengths[16] = {};
    for (int i = 0; i < 3000; ++i) {
        std::unique_ptr<correlation::CustomLink> link(correlation::simulateCustomLink());
        ASSERT_NE(nullptr, link);
        const std::string& tag = *link->getCustomTag();
        ASSERT_GE(tag.size(), 1u);
        ASSERT_LE(tag.size(), 15u);
        lengths[tag.size()] = true;
        EXPECT_EQ(std::string::npos, tag.find('\xff'));
        EXPECT_EQ(correlation::CustomLink::GENERIC, link->getCustomTagType());
    }
    for (size_t length = 1; length <= 15; ++length) EXPECT_TRUE(lengths[length]) << length;
}

TEST(LinkSimulationTest, ForeignLinksAreTheOtherModesForm) {
    struct Case {
        bool classicMode;
        const char* text;
    };
    // Classic mode gets an FW2 text and the other mode an FW1 text, so the link is foreign to the
    // mode it is simulated for.
    for (const Case& c : {Case{false, "FW1;1;2;3;4;5;6;0"}, Case{true, "FW2;4;2;3;1;6;5"}}) {
        std::unique_ptr<correlation::ForeignLink> link(correlation::simulateForeignLink(c.classicMode));
        ASSERT_NE(nullptr, link);
        util::HashableString text;
        link->toString(text);
        EXPECT_EQ(c.text, text.text());
        EXPECT_EQ(367, text.getCcsid());
        EXPECT_TRUE(link->isForeign());
    }
    std::unique_ptr<correlation::ForeignLink> mobile(correlation::simulateMobileTag());
    ASSERT_NE(nullptr, mobile);
    EXPECT_EQ(1209, mobile->getStringCcsid());
}

TEST(LinkSimulationTest, RootPathsGetTheFirstSimulationThatIsOn) {
    correlationtest::Engine engine;
    // Runs one path from start to release and returns its parent's version, or -1 if it has no
    // incoming link. The inner block ends the access before endPath is called on the same handle.
    const auto parentVersion = [&]() {
        const correlation::HTessline handle = engine.start();
        int32_t version = -1;
        {
            correlation::SubPathAccess access(false);
            correlation::SubPath* path = engine.engine->accessSubPath(handle, access, "test", false);
            if (path != nullptr && path->getIncomingLink() != nullptr) version = path->getIncomingLink()->getVersion();
        }
        EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
        engine.releaseFinished();
        return version;
    };
    EXPECT_EQ(-1, parentVersion()) << "no simulation: a root path";
    engine.flags.setBoolFlag("debugEnableSimulatingMobileTagsOnRootPathsNative", true, false, 0);
    engine.engine->reloadConfiguration();
    EXPECT_EQ(11, parentVersion());
    // The mobile flag is still on, so three simulations now compete, and version 10 instead of 11
    // shows which one is taken first.
    engine.flags.setBoolFlag("debugEnableSimulatingForeignLinkOnRootPathsNative", true, false, 0);
    engine.flags.setBoolFlag("debugEnableSimulatingCustomLinkOnRootPathsNative", true, false, 0);
    engine.engine->reloadConfiguration();
    EXPECT_EQ(10, parentVersion()) << "the custom link wins";
    // The simulated parents leave no entry behind in the engine's link table.
    EXPECT_EQ(0u, engine.engine->getLinks().countLinks());
}

}  // namespace
