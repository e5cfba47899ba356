// The injectors at the end of a sliding/look-ahead chain, piece by piece: the
// automatic injection point, the before and after patterns, the threshold,
// AMP and health-check modes.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "InjectionChecks.h"
#include "StringFragment.h"
#include "technology/ws/DumbConditionalLog.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/filter/AfterHtmlInjector.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/BeforeHtmlInjector.h"
#include "technology/ws/filter/PatternMatcher.h"
#include "testsupport/RecordingLog.h"

namespace technology {
namespace ws {
namespace filter {
namespace {

using technologytest::makeInjectionChain;
using technologytest::processPiece;
using testsupport::RecordingLog;

// Begins with '<' on purpose. An automatic point before a tag is noted one byte after that tag's
// '<', when the '<' has already been sent, so the expected later output is injectorTag.substr(1),
// then a '<' for the page's tag, then the held bytes.
const std::string injectorTag = "<script src=\"/ba.js\"></script>";
// Health-check mode inserts this text where a decision falls. It counts as an INJECTED status but
// not as an injected tag, so those cases expect isInjected() to be false.
const std::string injectorHealth = AutoHtmlInjector::healthCheckText;

using Kind = technologytest::InjectorKind;

std::unique_ptr<DataStreamFilter> makeInjector(Kind kind, const std::string& pattern, ConditionalLog* log = nullptr) {
    return technologytest::makeInjector(kind, injectorTag, pattern, log);
}

// The vectors pieces, outputs and statuses run in parallel, one entry per piece. The last field is
// what isInjected() says once all pieces are through, which can differ from the last status.
struct InjectorCase {
    const char* name;
    Kind kind;
    std::string pattern;
    std::vector<std::string> pieces;
    std::vector<std::string> outputs;
    std::vector<int> statuses;
    bool injected;
};

// INJECTED repeats for pieces after the insertion, as in the "at most one tag" cases with {I, I},
// and PASS_THROUGH repeats once the injector has given up.
const int C = DataStreamFilter::CONTINUE;
const int I = DataStreamFilter::INJECTED;
const int P = DataStreamFilter::PASS_THROUGH;

// Example of a held point: "<html><head><script>x</script>" sends only "<html><head><" and keeps
// "script>x</script>". When "</head>" confirms the point, the tag without its '<' goes out, then
// '<', the held bytes and "</head>". A piece that falls wholly inside the held range gives an
// empty output. If the point is forgotten or the injector gives up, the held bytes come out
// unchanged and in order.
std::vector<InjectorCase> cases() {
    // The pattern injectors differ in what they hold. BEFORE must keep a begun match such as
    // "</he", since the tag goes in front of it, and sends it on when the match fails. AFTER can
    // send "<bo" at once, because the tag follows the whole pattern. Only the last piece makes
    // health-check mode append its text while still scanning, so the last-piece flag matters.
    return {
        {"directly before </head>",
         Kind::AUTO,
         "",
         {"<html><head><meta charset=\"x\"/></head><body>"},
         {"<html><head><meta charset=\"x\"/>" + injectorTag + "</head><body>"},
         {I},
         true},
        {"unclosed meta gets its </meta>",
         Kind::AUTO,
         "",
         {"<html><head><meta charset=\"x\"></head>"},
         {"<html><head><meta charset=\"x\"></meta>" + injectorTag + "</head>"},
         {I},
         true},
        {"point noted in one piece, confirmed in the next",
         Kind::AUTO,
         "",
         {"<html><head><script>x</script>", "</head>"},
         {"<html><head><", injectorTag.substr(1) + "<script>x</script></head>"},
         {C, I},
         true},
        {"point noted in one piece, confirmed two pieces later",
         Kind::AUTO,
         "",
         {"<html><head><script>x", "</script>", "</head><body>"},
         {"<html><head><", "", injectorTag.substr(1) + "<script>x</script></head><body>"},
         {C, C, I},
         true},
        {"point forgotten, another noted and confirmed later",
         Kind::AUTO,
         "",
         {"<html><head><link rel=x>", "<meta name=y><style>s", "</style></head>"},
         {"<html><head><", "link rel=x><meta name=y><", injectorTag.substr(1) + "<style>s</style></head>"},
         {C, C, I},
         true},
        {"no head: after the body start tag",
         Kind::AUTO,
         "",
         {"<html><body class=\"a\"><p>"},
         {"<html><body class=\"a\">" + injectorTag + "<p>"},
         {I},
         true},
        {"AMP page",
         Kind::AUTO,
         "",
         {"<html amp><head></head>", "<body>"},
         {"<html amp><head></head>", "<body>"},
         {P, P},
         false},
        {"AMP page in health-check mode",
         Kind::AUTO_HEALTH_CHECK,
         "",
         {"<html amp><head>"},
         {"<html amp" + injectorHealth + "><head>"},
         {I},
         false},
        {"giving up after a noted point returns the held bytes",
         Kind::AUTO,
         "",
         {"<html><head><link rel=x>", "<x amp>", "</head>"},
         {"<html><head><", "link rel=x><x amp>", "</head>"},
         {C, C, P},
         false},
        {"held bytes returned earlier in a piece that then gives up are sent",
         Kind::AUTO,
         "",
         {"<html><head></", "meta><meta amp>", "x"},
         {"<html><head><", "/meta><meta amp>", "x"},
         {C, C, P},
         false},
        {"parse error confirms a noted point",
         Kind::AUTO,
         "",
         {"<html><head><link>", "<x <y>"},
         {"<html><head><", injectorTag.substr(1) + "<link><x <y>"},
         {C, I},
         true},
        {"parse error without a point gives up",
         Kind::AUTO,
         "",
         {"<html><head><meta x=\"a\"<"},
         {"<html><head><meta x=\"a\"<"},
         {P},
         false},
        {"the body ends while scanning",
         Kind::AUTO,
         "",
         {"<html><head>", "<title>x"},
         {"<html><head>", "<title>x"},
         {C, C},
         false},
        {"health check: the body ends while scanning",
         Kind::AUTO_HEALTH_CHECK,
         "",
         {"<html><head>", "<title>x"},
         {"<html><head>", "<title>x" + injectorHealth},
         {C, I},
         false},
        {"health check: an open point at the end returns its bytes",
         Kind::AUTO_HEALTH_CHECK,
         "",
         {"<html><head><link>", "<b>"},
         {"<html><head><", "link><b>" + injectorHealth},
         {C, I},
         false},
        {"before: pattern split between pieces",
         Kind::BEFORE,
         "</head>",
         {"<html><head></he", "ad><body>"},
         {"<html><head>", injectorTag + "</head><body>"},
         {C, I},
         true},
        {"before: pattern over three pieces",
         Kind::BEFORE,
         "</head>",
         {"a</", "he", "ad>b"},
         {"a", "", injectorTag + "</head>b"},
         {C, C, I},
         true},
        {"before: a begun pattern that fails is sent on",
         Kind::BEFORE,
         "</head>",
         {"a</he", "x>"},
         {"a", "</hex>"},
         {C, C},
         false},
        {"before: white space runs match the pattern's spaces",
         Kind::BEFORE,
         "<div  class",
         {"<p><div\n\tclass=\"x\">"},
         {"<p>" + injectorTag + "<div\n\tclass=\"x\">"},
         {I},
         true},
        {"before: at most one tag",
         Kind::BEFORE,
         "</head>",
         {"</head></head>", "</head>"},
         {injectorTag + "</head></head>", "</head>"},
         {I, I},
         true},
        {"after: pattern split between pieces",
         Kind::AFTER,
         "<body>",
         {"<bo", "dy>x"},
         {"<bo", "dy>" + injectorTag + "x"},
         {C, I},
         true},
        {"after: at most one tag",
         Kind::AFTER,
         "<body>",
         {"<body><body>", "<body>"},
         {"<body>" + injectorTag + "<body>", "<body>"},
         {I, I},
         true},
        {"after: empty pattern never matches", Kind::AFTER, "", {"<body>"}, {"<body>"}, {C}, false},
        {"before: empty pattern never matches", Kind::BEFORE, "", {"<body>", "x"}, {"<body>", "x"}, {C, C}, false},
    };
}

TEST(HtmlInjectorTest, PiecesThroughTheChain) {
    for (const InjectorCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each case needs a new chain, because noted points, held bytes and the final decision
        // carry over from piece to piece.
        auto chain = makeInjectionChain(makeInjector(c.kind, c.pattern));
        std::vector<std::string> outputs;
        std::vector<int> statuses;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            int status = -1;
            outputs.push_back(processPiece(*chain->getFirst(), c.pieces[i], i + 1 == c.pieces.size(), &status));
            statuses.push_back(status);
        }
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(chain->getFirst()->isInjected(), c.injected);
    }
}

// The parameter is true for health-check mode and false for normal tag injection.
class ThresholdTest : public ::testing::TestWithParam<bool> {};

TEST_P(ThresholdTest, ScanningStopsAfterTheThreshold) {
    const bool healthCheck = GetParam();
    // A point is noted at <link and nothing decides within 100000 bytes.
    const std::string document = "<html><head><link>" + std::string(150000, 'x') + "</head><body>";
    auto chain = makeInjectionChain(makeInjector(healthCheck ? Kind::AUTO_HEALTH_CHECK : Kind::AUTO, ""));
    std::string output;
    std::vector<int> statuses;
    // This size puts byte 99999 at the very end of the tenth piece. The document has 18 + 150000 +
    // 13 = 150031 bytes, so the loop makes 16 pieces, the last one of 31 bytes.
    const size_t pieceSize = 10000;
    for (size_t offset = 0; offset < document.size(); offset += pieceSize) {
        int status = -1;
        // The output is compared as a whole, not per piece, because bytes held since the noted
        // point leave with a later piece than the one they came in.
        output += processPiece(*chain->getFirst(), document.substr(offset, pieceSize),
                               offset + pieceSize >= document.size(), &status);
        statuses.push_back(status);
    }
    // Byte 99999 is the last one scanned, in the tenth piece.
    std::vector<int> expected(statuses.size(), healthCheck ? I : P);
    // Pieces 0 to 8 end before the threshold, so both modes are still scanning there.
    for (size_t i = 0; i < 9; ++i) expected[i] = C;
    // Health-check mode inserts its text within the tenth piece and reports that at once. The
    // normal injector still answers CONTINUE for this piece and PASS_THROUGH only from the
    // eleventh.
    expected[9] = healthCheck ? I : C;
    EXPECT_EQ(statuses, expected);
    if (healthCheck) {
        // The health text goes in front of byte 99999, after the bytes 0 to 99998, and not at the
        // point noted before <link.
        EXPECT_EQ(output, document.substr(0, 99999) + injectorHealth + document.substr(99999));
    } else {
        // The point is dropped without a tag, yet every held byte must come back in its place.
        EXPECT_EQ(output, document);
    }
    EXPECT_FALSE(chain->getFirst()->isInjected());
}

INSTANTIATE_TEST_SUITE_P(HealthCheck, ThresholdTest, ::testing::Bool());

TEST(HtmlInjectorTest, DecisionLinesGoToCategoryZero) {
    // Sets bit 0, the bit of category zero; without it the decision lines would not reach the log.
    // It is set back to 0 below so that later tests run without them.
    debugCategoryMask.store(1);
    RecordingLog agentLog;
    DumbConditionalLog contextLog(&agentLog);
    auto chain = makeInjectionChain(makeInjector(Kind::AUTO, "", &contextLog));
    // Counted from 0, <meta x=1> takes bytes 12 to 21 and </head> bytes 22 to 28. The note
    // therefore falls on the 'h' at byte 24 and the confirmation on the '>' at byte 28. The end of
    // <html> comes with no point noted and leaves no line.
    processPiece(*chain->getFirst(), "<html><head><meta x=1></head>", true);
    // The first chain has already decided, so the AMP page needs its own.
    auto amp = makeInjectionChain(makeInjector(Kind::AUTO, "", &contextLog));
    processPiece(*amp->getFirst(), "<html amp>", true);
    debugCategoryMask.store(0);
    EXPECT_EQ(
        agentLog.texts(),
        (std::vector<std::string>{
            "HtmlInjector: Might add </meta> and inject at byte 24, reason: (unclosed <meta> rule)",
            "HtmlInjector: Stopping scanning at byte 28 and injecting as noted before, reason: (</head> tag rule)",
            "HtmlInjector: Giving up at byte 9 without injecting, reason: (amp rule)"}));
}

TEST(HtmlInjectorTest, EmptyTagCannotBeNotedBeforeATag) {
    auto chain = makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, "", false, 100000));
    // A noted point takes the tag without its first byte, and an empty tag has no first byte to
    // leave out.
    EXPECT_THROW(processPiece(*chain->getFirst(), "<html><head><link>", false), std::out_of_range);
    // After the body start tag the text (">" and the tag without its last
    // byte) is built without error.
    auto body = makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, "", false, 100000));
    // The second '>' is the page's own. With a normal tag it would stand in for the tag's left-out
    // last byte.
    EXPECT_EQ(processPiece(*body->getFirst(), "<html><body>", true), "<html><body>>");
}

TEST(PatternMatcherTest, StepResults) {
    PatternMatcher matcher("abab", false);
    std::vector<int> steps;
    for (char c : std::string("aababxabab")) steps.push_back(matcher.feed(c));
    // The second 'a' breaks the begun match but starts a new one, hence 1 twice; bytes that carry
    // a match on give 3 and the byte that completes it gives 4. The 'x' fits nowhere and gives 2,
    // after which "abab" matches again from its start.
    EXPECT_EQ(steps, (std::vector<int>{1, 1, 3, 3, 4, 2, 1, 3, 3, 4}));

    PatternMatcher collapsing("a  b", true);
    std::vector<int> collapsed;
    for (char c : std::string("a \t\nb")) collapsed.push_back(collapsing.feed(c));
    // With collapsing on, the two spaces of the pattern match the whole run of space, tab and line
    // feed, each of which gives 3.
    EXPECT_EQ(collapsed, (std::vector<int>{1, 3, 3, 3, 4}));
    // Counts the input bytes of the match, here 5, and not the 4 bytes of the pattern.
    EXPECT_EQ(collapsing.getMatchLength(), 5);

    PatternMatcher empty("", true);
    // An empty pattern matches nothing, rather than everything; the "empty pattern never matches"
    // cases above rest on this.
    EXPECT_EQ(empty.feed('a'), PatternMatcher::NO_MATCH);
    EXPECT_FALSE(empty.matches('a'));
}

}  // namespace
}  // namespace filter
}  // namespace ws
}  // namespace technology
