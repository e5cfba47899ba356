// A configuration's debug-flag list against the process-wide category mask:
// what each entry switches, what it logs, and that every list starts again
// from the start-up mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverDebugFlagList.h"
#include "testsupport/RecordingLog.h"
#include "util/Log.h"

namespace technology {
namespace ws {
namespace config {
namespace {

using testsupport::RecordingLog;

// These masks repeat bit positions 0, 1, 2 and 21 of the flag table, so renumbering a flag there
// must be matched here or the expected masks no longer fit.
constexpr uint64_t rumBit = uint64_t{1} << 0;
constexpr uint64_t hooking = uint64_t{1} << 1;
constexpr uint64_t traffic = uint64_t{1} << 2;
constexpr uint64_t dumpConfigBit = uint64_t{1} << 21;

// Both masks are process-wide and outlive a test, so the fixture clears them before and after each
// one. Without this, bits left by one test would appear as start-up flags or extra changes in the
// next.
class WebserverDebugFlagListTest : public ::testing::Test {
protected:
    void SetUp() override { startWith(0); }
    void TearDown() override { startWith(0); }

    // The mask as agent start left it.
    static void startWith(uint64_t mask) {
        // Both masks are set together because a list is applied on top of the configured mask,
        // while the log lines describe how the live mask changed.
        debugCategoryMask.store(mask);
        configuredDebugCategoryMask.store(mask);
    }
};

TEST_F(WebserverDebugFlagListTest, EntriesSwitchBitsAndLogWhatIsWrong) {
    // One row gives the start-up mask, the list and the agent switch, then the resulting live mask
    // and the exact log. Each expected line is the level, a colon and the text: 7 for a switched
    // flag, 5 for a rejected entry.
    struct Case {
        const char* what;
        uint64_t startUp;
        std::vector<std::string> list;
        bool debugWebServerAgent;
        uint64_t expected;
        std::vector<std::string> lines;
    };
    // In the agent row the list turns hooking off, yet the agent switch still yields bits 0 and 1,
    // so it outranks the list. In the last row hooking comes first in the list but last in the
    // log, and debugRUMNative gets no line because it was already on.
    const std::vector<Case> cases = {
        {"upper-case value", 0, {"debugRUMNative=TRUE"}, false, rumBit, {"7:Enabling debug flag 'debugRUMNative'"}},
        {"any case off",
         rumBit | traffic,
         {"debugrumnative=False"},
         false,
         traffic,
         {"7:Disabling debug flag 'debugRUMNative'"}},
        {"malformed entries",
         traffic,
         {"=x", "x=", "x", "a=maybe", "debugTrafficNative=", "debugTrafficNative=no"},
         false,
         traffic,
         {"5:Unparsable debug flag received: =x",
          "5:Unparsable debug flag received: x=", "5:Unparsable debug flag received: x",
          "5:Unparsable debug flag value received: a=maybe", "5:Unparsable debug flag received: debugTrafficNative=",
          "5:Unparsable debug flag value received: debugTrafficNative=no"}},
        {"unknown names are silent", 0, {"debugNoSuchThingNative=true", "other=false"}, false, 0, {}},
        {"last entry wins", 0, {"debugTrafficNative=true", "debugTrafficNative=false"}, false, 0, {}},
        {"web server agent debugging",
         0,
         {"debugHookingNative=false"},
         true,
         rumBit | hooking,
         {"7:Enabling debug flag 'debugRUMNative'", "7:Enabling debug flag 'debugHookingNative'"}},
        {"one line per changed bit, on before off",
         rumBit | hooking,
         {"debugHookingNative=false", "debugTrafficNative=true", "debugDumpConfigNative=true", "debugRUMNative=true"},
         false,
         rumBit | traffic | dumpConfigBit,
         {"7:Enabling debug flag 'debugTrafficNative'", "7:Enabling debug flag 'debugDumpConfigNative'",
          "7:Disabling debug flag 'debugHookingNative'"}},
    };
    for (const Case& c : cases) {
        // Reloading both masks keeps a row from inheriting the live mask of the row before it.
        startWith(c.startUp);
        RecordingLog log;
        applyDebugFlags(&log, c.list, c.debugWebServerAgent);
        EXPECT_EQ(debugCategoryMask.load(), c.expected) << c.what;
        EXPECT_EQ(log.lines(), c.lines) << c.what;
    }
}

TEST_F(WebserverDebugFlagListTest, ServerTextsAreEscapedAndCutInWarnings) {
    RecordingLog log;
    // The first entry has no equals sign and holds a line feed, which must come out as the four
    // characters \x0a so one entry cannot spread over two log lines. The second has a
    // 1000-character value that is neither true nor false.
    applyDebugFlags(&log, {"bad\nname", "x=" + std::string(1000, 'v')}, false);
    const std::vector<std::string> texts = log.texts();
    // The check is fatal because the lines below index both elements.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Unparsable debug flag received: bad\\x0aname");
    // 400 is only an upper bound, so the exact cut length may change without breaking this test.
    EXPECT_LT(texts[1].size(), 400u);
    EXPECT_EQ(texts[1].substr(texts[1].size() - 3), "...");
}

TEST_F(WebserverDebugFlagListTest, WarningsFollowTheThresholdAndANullLogIsFine) {
    // At this threshold the warning for "x" is dropped, while the line for the switched flag still
    // arrives.
    RecordingLog severe(util::Log::LOG_SEVERE);
    applyDebugFlags(&severe, {"x", "debugRUMNative=true"}, false);
    EXPECT_EQ(severe.lines(), std::vector<std::string>{"7:Enabling debug flag 'debugRUMNative'"});
    applyDebugFlags(nullptr, {"x", "debugTrafficNative=true"}, false);
    // Only traffic is left: the second list does not name debugRUMNative, so the bit set by the
    // first list is gone.
    EXPECT_EQ(debugCategoryMask.load(), traffic);
}

TEST_F(WebserverDebugFlagListTest, EachListStartsFromTheStartUpMask) {
    startWith(dumpConfigBit);
    RecordingLog log;
    applyDebugFlags(&log, {"debugDumpConfigNative=false", "debugRUMNative=true"}, false);
    EXPECT_EQ(debugCategoryMask.load(), rumBit);
    // The next list lacks both entries: the start-up flag is back, the other gone.
    log.clear();
    applyDebugFlags(&log, {"debugTrafficNative=true"}, false);
    EXPECT_EQ(debugCategoryMask.load(), dumpConfigBit | traffic);
    // Lines compare the live mask before and after the call, here bit 0 against bits 2 and 21.
    // That is why debugDumpConfigNative is reported although this list never names it.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"7:Enabling debug flag 'debugTrafficNative'",
                                                     "7:Enabling debug flag 'debugDumpConfigNative'",
                                                     "7:Disabling debug flag 'debugRUMNative'"}));
    // Applying lists leaves the configured mask alone, which is what lets the next list start
    // afresh.
    EXPECT_EQ(configuredDebugCategoryMask.load(), dumpConfigBit);
}

}  // namespace
}  // namespace config
}  // namespace ws
}  // namespace technology
