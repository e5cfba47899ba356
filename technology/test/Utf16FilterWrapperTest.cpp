/*
 * Checks that Utf16FilterWrapper lets a filter written for narrow text work on UTF-16 pages. The
 * first tests send whole pages through an injection chain, with iconv as an independent converter,
 * and compare them with the same page injected as UTF-8. The later ones put small filters directly
 * behind the wrapper to see the narrow text it shows, how it converts positions, and which calls
 * it refuses. A constructor flag says that UTF-16 was declared; without it the mark at the start
 * of the body decides.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "InjectionChecks.h"
#include "StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/Utf16FilterWrapper.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using technology::ws::filter::AutoHtmlInjector;
using technology::ws::filter::DataStreamFilter;
using technology::ws::filter::Utf16FilterWrapper;
using technologytest::StringFragment;

// Beyond the basic plane, beyond Latin-1 and Latin-1 itself.
const std::string utf16Tag = "<script data-x=\"\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9\"></script>";
// The title is split into two literals after \x9F because the following e would otherwise be read
// as another hex digit of that escape.
const std::string utf16Page =
    "<!DOCTYPE html><html><head><meta charset=\"utf-16\"><title>Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC \xF0\x9F\x8C\x8D</title></head><body>" +
    std::string(3000, 'x') + "</body></html>";

// Needs the iconv program. The input goes through a file, as UTF-16 text is full of zero bytes
// that a command line cannot carry. A failed conversion is reported, yet whatever was printed is
// still returned.
std::string iconv(const std::string& from, const std::string& to, const std::string& input) {
    testsupport::ScratchDirectory scratch("kestrova-utf16");
    const std::string file = scratch.write("in", input);
    const auto result = testsupport::runShell("iconv -f " + from + " -t " + to + " " + file);
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

std::unique_ptr<technology::ws::filter::DataStreamFilterChain> utf16Chain(bool declaredUtf16,
                                                                          util::Log* log = nullptr) {
    return technologytest::makeInjectionChain(std::make_unique<Utf16FilterWrapper>(log, declaredUtf16),
                                              std::make_unique<AutoHtmlInjector>(nullptr, utf16Tag, false, 100000));
}

std::string runPieces(bool declaredUtf16, const std::vector<std::string>& pieces) {
    // A new chain for each page: the wrapper remembers the encoding it found and a first byte that
    // came alone, and neither may reach the next page.
    auto chain = utf16Chain(declaredUtf16);
    EXPECT_EQ(chain->describe(), "Sliding-Lookahead-UTF16-Injector(auto)");
    return technologytest::processPieces(*chain->getFirst(), pieces);
}

std::string expectedUtf8() {
    auto chain =
        technologytest::makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, utf16Tag, false, 100000));
    const std::string injected = technologytest::processPieces(*chain->getFirst(), {utf16Page});
    // If the injector did nothing, the UTF-16 results could match this text without any tag in
    // them, so the change itself is checked here.
    EXPECT_NE(injected, utf16Page);
    return injected;
}

TEST(Utf16FilterWrapperTest, IconvPagesReceiveTheTagInUtf16) {
    const std::string expected = expectedUtf8();
    struct Variant {
        std::string name;
        std::string body;
        bool declared;
        // Reading back as UTF-16 uses up the mark, so the text compares equal to the expectation,
        // which has none. The variant without a mark must name its byte order.
        std::string readBackAs;
    };
    // UTF-16LE with a mark (the mark comes from a U+FEFF in front), and
    // UTF-16BE declared in the Content-Type without a mark.
    const std::vector<Variant> variants = {
        {"LE with mark", iconv("UTF-8", "UTF-16LE", "\xEF\xBB\xBF" + utf16Page), false, "UTF-16"},
        {"BE declared", iconv("UTF-8", "UTF-16BE", utf16Page), true, "UTF-16BE"},
    };
    // The fixed seed gives the same cuts on every run, so a failing split can be repeated.
    std::mt19937 random(7);
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        ASSERT_GT(variant.body.size(), utf16Page.size());
        // The page whole, then with its first byte alone, which cuts the mark or the first code
        // unit in half. The random splits below follow.
        std::vector<std::vector<std::string>> splits = {{variant.body},
                                                        {variant.body.substr(0, 1), variant.body.substr(1)}};
        for (int i = 0; i < 20; ++i) {
            std::vector<size_t> cuts;
            // The + 1 lets a cut fall at the very end too. Cuts may be odd, which splits a code
            // unit between two pieces, and may coincide.
            for (int k = 0; k < 4; ++k) cuts.push_back(random() % (variant.body.size() + 1));
            splits.push_back(technologytest::splitAt(variant.body, cuts));
        }
        for (const auto& pieces : splits) {
            const std::string output = runPieces(variant.declared, pieces);
            ASSERT_EQ(iconv(variant.readBackAs, "UTF-8", output), expected) << pieces.size() << " pieces";
        }
    }
}

TEST(Utf16FilterWrapperTest, Utf8BodyStaysByteIdenticalButForTheTag) {
    const std::string expected = expectedUtf8();
    EXPECT_EQ(runPieces(false, {utf16Page}), expected);
    // The first piece is a single byte, too short to tell whether a mark follows. The pieces join
    // without a gap: 1 + 700 = 701.
    EXPECT_EQ(runPieces(false, {utf16Page.substr(0, 1), utf16Page.substr(1, 700), utf16Page.substr(701)}), expected);
    const std::string plain = "no html here \xC3\xA9";
    EXPECT_EQ(runPieces(false, {plain}), plain);
}

// The narrow view and the position arithmetic, one piece at a time.
struct ByteCase {
    std::string name;
    std::vector<std::string> pieces;
    bool declared;
    // The narrow text has one byte for each code unit. The euro sign, 20AC, has no narrow form and
    // shows as a zero byte, so later positions still match.
    std::string narrowOfLastPiece;
    // In the "LE mark" case narrow position 1 is byte 2 + 1 * 2 = 4, behind the mark and the first
    // unit. "ab" grows to four bytes, making 6 + 4 = 10. In UTF-8 position 1 stays byte 1.
    int64_t insertAt;            // narrow position of an insertion into the last piece, -1 for none
    std::string lastPieceAfter;  // the last piece after the insertion of "ab"
};

// A filter that reads the whole piece through the wrapper and inserts "ab".
class Probe : public DataStreamFilter {
public:
    std::string narrow;
    int64_t insertAt = -1;
    int process(technology::ws::filter::DataFragment& fragment) override {
        // Keeps only the text of the latest piece, which is what the cases compare.
        narrow.clear();
        char buffer[1024];
        // Goes in as the room in the buffer and comes back as the bytes read, so it has to be
        // reset before the next read.
        int64_t length = sizeof(buffer);
        while (fragment.read(buffer, length)) {
            narrow.append(buffer, static_cast<size_t>(length));
            if (insertAt >= 0) fragment.injectFragment(insertAt, "ab");
            // Cleared after the first read, so the text is inserted once however many reads a
            // piece takes.
            insertAt = -1;
            length = sizeof(buffer);
        }
        return CONTINUE;
    }
    std::string getName() const override { return "Probe"; }
};

TEST(Utf16FilterWrapperTest, ByteCases) {
    const std::vector<ByteCase> cases = {
        {"LE mark",
         {std::string("\xFF\xFE\x3C\x00\x68\x00", 6)},
         false,
         "<h",
         1,
         std::string("\xFF\xFE\x3C\x00"
                     "a\0b\0"
                     "\x68\x00",
                     10)},
        {"BE mark", {std::string("\xFE\xFF\x00\x3C", 4)}, false, "<", -1, std::string("\xFE\xFF\x00\x3C", 4)},
        {"declared without mark",
         {std::string("\x00\x3C\x00\x68", 4)},
         true,
         "<h",
         1,
         std::string("\x00\x3C\0a\0b\x00\x68", 8)},
        {"UTF-8",
         {"\x3C\x68\x74"},
         false,
         "\x3C\x68\x74",
         1,
         "\x3C"
         "ab"
         "\x68\x74"},
        {"euro sign",
         {std::string("\xFE\xFF\x20\xAC\x00\x3C", 6)},
         false,
         std::string("\0<", 2),
         -1,
         std::string("\xFE\xFF\x20\xAC\x00\x3C", 6)},
        {"one-byte first piece",
         {"\xFF", std::string("\xFE\x3C\x00", 3)},
         false,
         "<",
         -1,
         std::string("\xFE\x3C\x00", 3)},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Utf16FilterWrapper wrapper(nullptr, c.declared);
        Probe probe;
        wrapper.setNext(&probe);
        std::string last;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const bool isLast = i + 1 == c.pieces.size();
            // Earlier pieces pass without an insertion. In the one-byte case the mark is complete
            // only with the second piece, which then shows just "<".
            if (isLast) probe.insertAt = c.insertAt;
            StringFragment fragment(c.pieces[i], isLast);
            wrapper.process(fragment);
            last = fragment.content();
        }
        EXPECT_EQ(probe.narrow, c.narrowOfLastPiece);
        EXPECT_EQ(last, c.lastPieceAfter);
    }
}

TEST(Utf16FilterWrapperTest, TagBecomesUtf16CodeUnits) {
    EXPECT_EQ(Utf16FilterWrapper::toUtf16("a\xC3\xA9", true), std::string("\0a\0\xE9", 4));
    EXPECT_EQ(Utf16FilterWrapper::toUtf16("\xE2\x82\xAC", false), "\xAC\x20");
    // U+1F600 less 10000 is F600. Its upper ten bits, 3D, give D83D and its lower ten, 200, give
    // DE00. The second argument picks the byte order: true puts the high byte first.
    EXPECT_EQ(Utf16FilterWrapper::toUtf16("\xF0\x9F\x98\x80", true), std::string("\xD8\x3D\xDE\x00", 4));
    // A byte that is not UTF-8 stands for itself.
    EXPECT_EQ(Utf16FilterWrapper::toUtf16("\xE9", true), std::string("\0\xE9", 2));
}

TEST(Utf16FilterWrapperTest, UnsupportedOperationsOnlyLog) {
    testsupport::RecordingLog log;
    Utf16FilterWrapper wrapper(&log, true);
    class Truncating : public DataStreamFilter {
    public:
        int process(technology::ws::filter::DataFragment& fragment) override {
            // Neither call may touch the page: both bytes must still be there afterwards, and each
            // call must leave its message in the log.
            fragment.truncate(1);
            fragment.injectRelativeFragment(0, "x");
            return CONTINUE;
        }
        std::string getName() const override { return "Truncating"; }
    } next;
    wrapper.setNext(&next);
    StringFragment fragment(std::string("\x00\x3C", 2), true);
    wrapper.process(fragment);
    EXPECT_EQ(fragment.content(), std::string("\x00\x3C", 2));
    EXPECT_TRUE(
        log.contains("Unexpected call to Utf16FilterWrapper::truncate => HTML injection may not work as expected"));
    EXPECT_TRUE(log.contains("Unexpected call to Utf16FilterWrapper::injectRelativeFragment"));
}

}  // namespace
