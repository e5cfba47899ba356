/*
 * Tests ResponseBodyBridge, which feeds a response body piece by piece through a filter chain and
 * decides for each piece whether to send the chain's output or the piece itself. BridgeRun plays
 * the sender: it joins what would go out and records each report of the callback. The chain either
 * inserts a script tag or passes everything through, and the tests compare the joined bytes with
 * the page and the reports with the expected outcome.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "InjectionChecks.h"
#include "StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/NoopInjector.h"
#include "technology/ws/filter/ResponseBodyBridge.h"

namespace {

using technology::ws::filter::DataStreamFilterChain;
using technology::ws::filter::ResponseBodyBridge;

const std::string bridgeTag = "<script src=\"/a.js\"></script>";

// The bridge is declared last and thus destroyed first, before the chain it works on and the list
// its callback fills. The callback captures this, so an object must stay where it was built.
struct BridgeRun {
    std::unique_ptr<DataStreamFilterChain> chain;
    std::vector<std::pair<bool, bool>> reports;
    std::unique_ptr<ResponseBodyBridge> bridge;

    explicit BridgeRun(std::unique_ptr<DataStreamFilterChain> filters) : chain(std::move(filters)) {
        bridge = std::make_unique<ResponseBodyBridge>(
            *chain, [this](bool injected, bool utf32) { reports.emplace_back(injected, utf32); });
    }
    // The bytes sent for the pieces, and how many pieces went as they came.
    std::string send(const std::vector<std::string>& pieces, int* unchanged = nullptr) {
        std::string sent;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string output;
            // True means that output replaces the piece, even when it is empty because bytes are
            // being held back; false means that the piece goes out as it came. The last index
            // marks the end of the body, so an empty list would never signal it.
            if (bridge->processPiece(pieces[i].data(), pieces[i].size(), i + 1 == pieces.size(), output)) {
                sent += output;
            } else {
                sent += pieces[i];
                if (unchanged != nullptr) ++*unchanged;
            }
        }
        return sent;
    }
};

// Each run needs a chain of its own, since an injector carries its progress through a page from
// piece to piece.
std::unique_ptr<DataStreamFilterChain> autoChain() {
    return technologytest::makeInjectionChain(
        std::make_unique<technology::ws::filter::AutoHtmlInjector>(nullptr, bridgeTag, false, 100000));
}

std::unique_ptr<DataStreamFilterChain> passingChain() {
    auto chain = std::make_unique<DataStreamFilterChain>();
    chain->append(std::make_unique<technology::ws::filter::NoopInjector>());
    return chain;
}

TEST(ResponseBodyBridgeTest, AnySplitOfAPageGivesItsOnePieceOutput) {
    std::string page = "<!DOCTYPE html>\n<html><head><title>t</title><link rel=\"x\"></head><body>";
    for (int i = 0; i < 200; ++i) page += "<p>text of the page</p>\n";
    page += "</body></html>";
    const std::string onePiece = BridgeRun(autoChain()).send({page});
    // The output for one piece is the yardstick for all the splits below, so the test stops here
    // if it is not the page with exactly one tag inserted.
    ASSERT_TRUE(technologytest::isSingleInsertion(page, onePiece, bridgeTag));
    for (std::size_t writes = 2; writes <= 50; ++writes) {
        std::vector<std::size_t> cuts;
        // The cuts are evenly spaced: two writes cut at the middle, three at one and two thirds.
        // The page is far longer than 50 bytes, so no piece is empty.
        for (std::size_t i = 1; i < writes; ++i) cuts.push_back(i * page.size() / writes);
        BridgeRun run(autoChain());
        EXPECT_EQ(run.send(technologytest::splitAt(page, cuts)), onePiece) << writes << " writes";
        ASSERT_FALSE(run.reports.empty());
        EXPECT_EQ(run.reports.front(), std::make_pair(true, false));
    }
}

TEST(ResponseBodyBridgeTest, PiecesAfterTheTagGoAsTheyCame) {
    std::vector<std::string> pieces = {"<html><head><title>t</title></head><body>"};
    for (int i = 0; i < 10; ++i) pieces.push_back("<p>more of the page</p>\n");
    std::string page;
    for (const std::string& piece : pieces) page += piece;
    BridgeRun run(autoChain());
    int unchanged = 0;
    EXPECT_TRUE(technologytest::isSingleInsertion(page, run.send(pieces, &unchanged), bridgeTag));
    // The tag goes in with the first piece. All ten later ones must be left alone, not copied
    // through the output.
    EXPECT_EQ(unchanged, 10);
}

// The cuts leave the chain holding bytes, in the second page even in the middle of an end tag.
// Each page has an element with an amp attribute and ends without a tag; the held bytes must then
// come out once and in their place.
TEST(ResponseBodyBridgeTest, HeldBytesOfAGivenUpPageAreSent) {
    const std::vector<std::vector<std::string>> pages = {
        {"<html><head><link rel=x>", "<x amp>", "</head><body>b</body>"},
        {"<html><head></", "meta><meta amp>", "x"},
    };
    for (const auto& pieces : pages) {
        BridgeRun run(autoChain());
        std::string page;
        for (const std::string& piece : pieces) page += piece;
        EXPECT_EQ(run.send(pieces), page);
        EXPECT_TRUE(run.bridge->isTailDone());
        EXPECT_EQ(run.reports.back(), std::make_pair(false, false));
    }
}

TEST(ResponseBodyBridgeTest, APassedResponseIsReportedOnceWithItsUtf32Mark) {
    {
        BridgeRun run(passingChain());
        int unchanged = 0;
        // FF FE 00 00 is the UTF-32 little-endian byte order mark, followed by "<" in four bytes.
        // The length is given because the text contains NULs.
        const std::string marked("\xFF\xFE\0\0<\0\0\0", 8);
        EXPECT_EQ(run.send({marked, "b", "c"}, &unchanged), marked + "bc");
        EXPECT_EQ(unchanged, 3);
        EXPECT_EQ(run.reports, (std::vector<std::pair<bool, bool>>{{false, true}}));
    }
    {
        // The last piece reports the end, then the pass-through once more.
        BridgeRun run(passingChain());
        // 00 00 FE FF is the big-endian form of the mark.
        run.send({std::string("\0\0\xFE\xFF", 4)});
        EXPECT_EQ(run.reports, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}}));
    }
    {
        // No piece at the end: an empty last piece still runs the chain.
        BridgeRun run(autoChain());
        std::string output;
        // A null pointer is accepted here together with size 0. True with an empty output means
        // that nothing more is to be sent.
        EXPECT_TRUE(run.bridge->processPiece(nullptr, 0, true, output));
        EXPECT_EQ(output, "");
        EXPECT_EQ(run.reports, (std::vector<std::pair<bool, bool>>{{false, false}}));
    }
}

// Building a bridge on an empty chain succeeds; the error comes with the first piece. The message
// is compared as well, since other runtime errors would land in the same handler.
TEST(ResponseBodyBridgeTest, AnEmptyChainIsAnError) {
    DataStreamFilterChain empty;
    ResponseBodyBridge bridge(empty, [](bool, bool) {});
    std::string output;
    try {
        bridge.processPiece("x", 1, true, output);
        FAIL() << "an empty chain must fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "UemSensor not initialized properly");
    }
}

}  // namespace
