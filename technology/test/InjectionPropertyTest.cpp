// Properties of the injection chain over seeded random documents and splits,
// and over a few saved pages: any split gives the one-piece output; without
// insertion the output is the input byte for byte, with insertion the input
// plus exactly one text; bytes held back stay within the scanning threshold
// plus one piece; the pattern matcher agrees with a naive search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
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
#include "testsupport/TestPlaces.h"

namespace technology {
namespace ws {
namespace filter {
namespace {

using technologytest::makeInjectionChain;
using technologytest::processPiece;
using technologytest::splitAt;
using testsupport::RecordingLog;

// The tag that every injector here inserts, 30 bytes long. isSingleInsertion derives its candidate
// texts from the same constant, so chain and check cannot drift apart.
const std::string propertyTag = "<script src=\"/ba.js\"></script>";
const std::string propertyHealth = AutoHtmlInjector::healthCheckText;

using Kind = technologytest::InjectorKind;

// One injector under test. The threshold reaches only the automatic kinds and the pattern only
// BEFORE and AFTER; makeInjector ignores whichever does not apply.
struct ChainSetup {
    Kind kind;
    int64_t threshold;
    std::string pattern;
};

// Wraps a new injector for the setup in a chain of its own. The log is borrowed, so it has to live
// as long as the chain.
std::unique_ptr<DataStreamFilterChain> makeChain(const ChainSetup& setup, ConditionalLog* log = nullptr) {
    return makeInjectionChain(
        technologytest::makeInjector(setup.kind, propertyTag, setup.pattern, log, setup.threshold));
}

// What one run leaves behind. mostHeld stays 0 when the inserted length was unknown, so it means
// something only for runs given a length of 0 or more.
struct ChainRun {
    std::string output;
    bool injected = false;
    int64_t mostHeld = 0;
    int64_t largestPiece = 0;
};

// Drives the pieces through a fresh chain and tracks the bytes held back
// between pieces (input so far minus output so far, without the insertion of
// insertedLength bytes; not tracked when that is negative, i.e. unknown).
ChainRun runPieces(const ChainSetup& setup, const std::vector<std::string>& pieces, int64_t insertedLength,
                   ConditionalLog* log = nullptr) {
    // A new chain for each run, so that no scanning state from an earlier split can influence this
    // one.
    auto chain = makeChain(setup, log);
    ChainRun run;
    int64_t input = 0;
    // Stays true once set: the insertion remains part of the output, so its length has to be
    // subtracted after each later piece too.
    bool insertedSeen = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        int status = -1;
        // Only the last piece carries the end flag. An empty list of pieces would therefore never
        // tell the chain that the input is over.
        run.output += processPiece(*chain->getFirst(), pieces[i], i + 1 == pieces.size(), &status);
        if (status == DataStreamFilter::INJECTED) insertedSeen = true;
        input += static_cast<int64_t>(pieces[i].size());
        run.largestPiece = std::max<int64_t>(run.largestPiece, static_cast<int64_t>(pieces[i].size()));
        if (insertedLength < 0) continue;
        // Counts only bytes that came from the input. With 12 bytes in, 38 out and an insertion of
        // 30, sent is 8 and 4 bytes are held back.
        const int64_t sent = static_cast<int64_t>(run.output.size()) - (insertedSeen ? insertedLength : 0);
        run.mostHeld = std::max(run.mostHeld, input - sent);
        // A negative difference would mean that the output ran ahead of the input, or that the
        // insertion was sent before the status reported it.
        EXPECT_GE(input - sent, 0);
    }
    // Read after the last piece, because the decision may fall as late as the end of the input.
    run.injected = chain->getFirst()->isInjected();
    return run;
}

// The finest split: each byte is a piece, so every tag and every multi-byte character is torn
// apart.
std::vector<std::string> bytewise(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    // An empty text still gives one empty piece, which lets runPieces send the end flag.
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

// Building blocks for random documents. Some are fragments that form a tag only next to the right
// neighbour, such as the two halves of the closing head tag; others are malformed, or normally
// belong at the start of a file but may land anywhere.
const char* const documentTokens[] = {
    "<!DOCTYPE html>",
    "<!doctype html public \"x\">",
    "<html>",
    "<HTML lang=en>",
    "<html amp>",
    "<html \xE2\x9A\xA1>",
    "<head>",
    "</head>",
    "<HEAD >",
    "<meta charset=\"utf-8\">",
    "<meta name=x/>",
    "</meta>",
    "<title>T</title>",
    "<noscript><b></noscript>",
    "<link rel=x>",
    "<base href=\"/\">",
    "<script src=\"a.js\"></script>",
    "<script>if(a<b){x='</s>'}</script>",
    "<style>p{}</style>",
    "<body>",
    "<body class=\"a\">",
    "</body>",
    "<!-- c > -->",
    "<!---->",
    "<p>",
    "<div  class=\"y\">",
    "<div\n\tclass=x>",
    "text ",
    "  \n",
    "\t",
    "<x <y>",
    "<x\"y>",
    "\xEF\xBB\xBF",
    "<?xml version=\"1.0\"?>",
    "</html>",
    "<a href='q\\'r'>",
    "<img src=x/>",
    "</he",
    "ad>",
    "<",
    ">",
    "=",
    "\"",
    "'",
    "/",
    "-",
    "!",
    "a",
    "B",
};

// Joins 0 to 40 random tokens, after an HTML opening in about three of four cases. The result can
// be empty, and the callers have to cope with that.
std::string randomDocument(std::mt19937& random) {
    const size_t tokenCount = sizeof documentTokens / sizeof documentTokens[0];
    std::uniform_int_distribution<size_t> pick(0, tokenCount - 1);
    std::uniform_int_distribution<int> length(0, 40);
    std::string document;
    // Most documents start like HTML so that the scanner gets somewhere.
    if (random() % 4 != 0) document += random() % 2 ? "<html><head>" : "<!DOCTYPE html><html>";
    for (int n = length(random); n > 0; --n) document += documentTokens[pick(random)];
    return document;
}

// The bytes to scan for a pattern: a token that the document may contain.
std::string randomPattern(std::mt19937& random) {
    // The div pattern has one space, while the tokens write that tag with two spaces or with a
    // newline and a tab, so it can match those only where a whitespace run counts as one space.
    static const char* const patterns[] = {"</head>", "<body>", "<div class", "<title>", "a", "<", "</he", "x", "  "};
    return patterns[random() % (sizeof patterns / sizeof patterns[0])];
}

// Runs each document in one piece first and takes that output as the reference for all splits. The
// reference itself is checked against the document, so an error common to all splits is noticed as
// well.
TEST(InjectionPropertyTest, RandomDocumentsAndSplits) {
    // The fixed seed makes a failure repeatable with the same standard library. Another library
    // may turn the same random numbers into other documents, because the algorithm of the
    // distributions is not standardised.
    std::mt19937 random(20241113);
    for (int documentNumber = 0; documentNumber < 400; ++documentNumber) {
        const std::string document = randomDocument(random);
        // Thresholds from 1 to 200 or 300 often end inside the document, while 100000 lies beyond
        // any document built here. The entries of a braced list are evaluated in order, so adding
        // or moving a random() call changes all later documents.
        const std::vector<ChainSetup> setups = {
            {Kind::AUTO, 100000, ""},
            {Kind::AUTO, static_cast<int64_t>(1 + random() % 200), ""},
            {Kind::AUTO_HEALTH_CHECK, static_cast<int64_t>(1 + random() % 300), ""},
            {Kind::BEFORE, 0, randomPattern(random)},
            {Kind::AFTER, 0, randomPattern(random)},
        };
        for (const ChainSetup& setup : setups) {
            SCOPED_TRACE(::testing::Message()
                         << "document " << documentNumber << " kind " << static_cast<int>(setup.kind) << " threshold "
                         << setup.threshold << " pattern '" << setup.pattern << "': " << document);
            // The inserted length is still unknown here, hence -1; it follows from this output.
            const ChainRun whole = runPieces(setup, {document}, -1);
            const bool healthCheck = setup.kind == Kind::AUTO_HEALTH_CHECK;
            // The health-check kind has to insert a text even when isInjected() is false, so it
            // always takes the second branch.
            if (!whole.injected && !healthCheck) {
                ASSERT_EQ(whole.output, document);
            } else {
                ASSERT_TRUE(technologytest::isSingleInsertion(document, whole.output, propertyTag)) << whole.output;
            }
            // The checks above have shown that the output is not shorter than the document, so the
            // unsigned subtraction cannot wrap. It gives 0 when nothing was inserted.
            const auto insertedLength = static_cast<int64_t>(whole.output.size() - document.size());

            std::vector<std::vector<std::string>> splits = {bytewise(document)};
            for (int s = 0; s < 6; ++s) {
                // Zero to five cuts give one to six pieces. Equal cuts are allowed and produce
                // empty pieces in the middle.
                std::vector<size_t> cuts(random() % 6);
                // The remainder by size plus one lets a cut fall at the very end, which makes the
                // last piece empty.
                for (size_t& cut : cuts) cut = document.empty() ? 0 : random() % (document.size() + 1);
                splits.push_back(splitAt(document, cuts));
            }
            for (const std::vector<std::string>& pieces : splits) {
                const ChainRun split = runPieces(setup, pieces, insertedLength);
                ASSERT_EQ(split.output, whole.output) << pieces.size() << " pieces";
                EXPECT_EQ(split.injected, whole.injected);
                // Pattern setups carry a threshold of 0 that means nothing, so the bound is
                // checked for the automatic kinds only. With a threshold of 50 and single bytes,
                // at most 51 bytes may be held.
                if (setup.kind == Kind::AUTO || healthCheck) {
                    EXPECT_LE(split.mostHeld, setup.threshold + split.largestPiece);
                }
            }
        }
    }
}

// Whitespace runs collapsed to one space, with the input index of each byte.
std::string collapse(const std::string& text, std::vector<size_t>* origin) {
    std::string collapsed;
    auto isWhitespace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (isWhitespace(text[i])) {
            // Only the first byte of a run is kept, so origin names the start of the run: a,
            // space, tab, b becomes "a b" with the indexes 0, 1 and 3.
            if (i > 0 && isWhitespace(text[i - 1])) continue;
            collapsed += ' ';
        } else {
            collapsed += text[i];
        }
        if (origin != nullptr) origin->push_back(i);
    }
    return collapsed;
}

// Searches the collapsed text by brute force, maps the hits back to input indexes and expects the
// matcher to report the same hits in the same order, overlapping ones included.
TEST(InjectionPropertyTest, PatternMatcherAgreesWithANaiveSearch) {
    std::mt19937 random(7);
    // Half of the six characters are whitespace and the others are few, so runs, repeated prefixes
    // and overlapping matches come up often.
    const std::string alphabet = "ab <\t\n";
    auto randomText = [&](size_t maximum) {
        std::string text(random() % (maximum + 1), ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string pattern = randomText(5);
        // An empty pattern would match everywhere and make the search below read origin before its
        // start, so "a" takes its place.
        if (pattern.empty()) pattern = "a";
        const std::string input = randomText(60);
        SCOPED_TRACE(::testing::Message() << "pattern '" << pattern << "' input '" << input << "'");

        // (input index of the last byte, match length) of every occurrence.
        std::vector<std::pair<size_t, int64_t>> expected;
        std::vector<size_t> origin;
        const std::string text = collapse(input, &origin);
        const std::string wanted = collapse(pattern, nullptr);
        // end is exclusive and moves by one byte each time, so overlapping occurrences are all
        // found.
        for (size_t end = wanted.size(); end <= text.size(); ++end) {
            if (text.compare(end - wanted.size(), wanted.size(), wanted) != 0) continue;
            // The length is measured in the input, not in the collapsed text. Pattern "a b" in a,
            // space, tab, tab, b has the origins 0, 1 and 4, so last is 4 and the length 5. A
            // pattern ending in whitespace completes on the first byte of the run.
            const size_t first = origin[end - wanted.size()];
            const size_t last = origin[end - 1];
            expected.emplace_back(last, static_cast<int64_t>(last - first + 1));
        }

        PatternMatcher matcher(pattern, true);
        std::vector<std::pair<size_t, int64_t>> found;
        for (size_t i = 0; i < input.size(); ++i) {
            if (matcher.feed(input[i]) == PatternMatcher::MATCH_COMPLETE)
                found.emplace_back(i, matcher.getMatchLength());
        }
        ASSERT_EQ(found, expected);
    }
}

// Reads in binary mode so that no line ending is changed. A file that cannot be opened gives an
// empty text, which the test rejects.
std::string readPage(const std::string& name) {
    std::ifstream file(testsupport::testDataPath("pages/" + name), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One saved page with its expected output. The member is a plain function pointer, so only lambdas
// without captures fit.
struct PageCase {
    const char* file;
    // The page with the text inserted where the injector must put it; empty
    // when the page is left alone.
    std::string (*expected)(const std::string& page);
};

// Uses the first occurrence of the anchor. A missing anchor gives a marker text in place of the
// page, so the comparison fails visibly.
std::string insertBefore(const std::string& page, const std::string& anchor, const std::string& text) {
    const size_t at = page.find(anchor);
    return at == std::string::npos ? "<anchor missing>" : page.substr(0, at) + text + page.substr(at);
}

std::string insertAfter(const std::string& page, const std::string& anchor, const std::string& text) {
    const size_t at = page.find(anchor);
    return at == std::string::npos ? "<anchor missing>"
                                   : page.substr(0, at + anchor.size()) + text + page.substr(at + anchor.size());
}

TEST(InjectionPropertyTest, SavedPagesGiveTheSameDecisionsHoweverTheyAreSplit) {
    // In the last case the inserted text completes a closing tag that has already begun: the
    // page's slash becomes part of a closing meta tag, the script follows, and a new opening
    // bracket with slash serves the name that comes next in the page.
    const PageCase pages[] = {
        {"html5-bom.html", [](const std::string& page) { return insertBefore(page, "<link rel", propertyTag); }},
        {"amp.html", [](const std::string& page) { return page; }},
        {"xhtml-strict.html", [](const std::string& page) { return insertBefore(page, "<style", propertyTag); }},
        {"legacy-no-head.html", [](const std::string& page) { return insertAfter(page, "TEXT=black>", propertyTag); }},
        {"unclosed-meta.html",
         [](const std::string& page) { return insertAfter(page, "\">\n</", "meta>" + propertyTag + "</"); }},
    };
    debugCategoryMask.store(1);
    for (const PageCase& page : pages) {
        SCOPED_TRACE(page.file);
        const std::string document = readPage(page.file);
        ASSERT_FALSE(document.empty());
        const ChainSetup setup{Kind::AUTO, 100000, ""};

        RecordingLog wholeLines;
        DumbConditionalLog wholeLog(&wholeLines);
        const ChainRun whole = runPieces(setup, {document}, -1, &wholeLog);
        EXPECT_EQ(whole.output, page.expected(document));
        ASSERT_FALSE(wholeLines.empty());

        std::vector<std::vector<std::string>> splits = {bytewise(document)};
        // Tries each cut position, including 0 and the size, which give an empty first or last
        // piece. Each cut processes the whole page again, so the time grows with the square of the
        // page size; keep saved pages small.
        for (size_t cut = 0; cut <= document.size(); ++cut) splits.push_back(splitAt(document, {cut}));
        for (const std::vector<std::string>& pieces : splits) {
            RecordingLog lines;
            DumbConditionalLog log(&lines);
            const ChainRun split = runPieces(setup, pieces, -1, &log);
            ASSERT_EQ(split.output, whole.output) << pieces.size() << " pieces, first " << pieces[0].size();
            // The log lines have to match too, so their wording must not depend on where a piece
            // ends.
            ASSERT_EQ(lines.texts(), wholeLines.texts());
        }
    }
    debugCategoryMask.store(0);
}

}  // namespace
}  // namespace filter
}  // namespace ws
}  // namespace technology
