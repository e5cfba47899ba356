// The re-chunking fragment between chunked pieces and a filter that reads
// the payload and edits it: what the filter read, and the re-framed pieces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StringFragment.h"
#include "technology/ws/filter/RechunkDataFragment.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "testsupport/RecordingLog.h"

namespace {

using namespace technology::ws::filter;

// Reads each piece to its end, recording every read, then runs the case's
// edit for that piece (by index).
class ReadingFilter : public DataStreamFilter {
public:
    std::vector<std::string> reads;
    std::function<void(DataFragment&, size_t piece)> edit;
    size_t piece = 0;

    int process(DataFragment& fragment) override {
        char buffer[64];
        // The length goes in as the buffer's room and comes back as the bytes read, so it must be
        // reset before each read.
        int64_t length = sizeof(buffer);
        while (fragment.read(buffer, length)) {
            reads.emplace_back(buffer, static_cast<size_t>(length));
            length = sizeof(buffer);
        }
        // The edit comes after the piece is read to its end, yet its offset counts from the start
        // of the payload: position 3 in abcdefg falls between c and d.
        if (edit) edit(fragment, piece);
        ++piece;
        return CONTINUE;
    }
    std::string getName() const override { return "reading"; }
};

// Each output entry is what left for the input piece at the same index. It is empty if there was
// no payload to send, because a zero-sized chunk would end the body. The last piece brings the
// closing 0 chunk even when the input had none, as in "hello".
TEST(RechunkDataFragmentTest, PayloadIsReadAndEachPieceLeavesAsOneChunk) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::function<void(DataFragment&, size_t)> edit;
        std::vector<std::string> reads;
        std::vector<std::string> output;
        size_t warnings;
    };
    // Sizes are written anew in lowercase hex: ten bytes put into seven give 17, so 11. The size
    // 1234567890ABCDEF0 has 17 digits and does not fit 64 bits, and 5000 digits without a line end
    // are not accepted as a size either. Both end the body with one warning, and what follows,
    // such as "more", is dropped.
    const std::vector<Case> cases = {
        {"hello", {"5\r\nhello\r\n"}, nullptr, {"hello"}, {"5\r\nhello\r\n0\r\n\r\n"}, 0},
        {"two chunks to one",
         {"3\r\nabc\r\n4\r\ndefg\r\n"},
         nullptr,
         {"abc", "defg"},
         {"7\r\nabcdefg\r\n0\r\n\r\n"},
         0},
        {"size line over two pieces",
         {"1", "a\r\n" + alphabet + "\r\n0\r\n\r\n"},
         nullptr,
         {alphabet},
         {"", "1a\r\n" + alphabet + "\r\n0\r\n\r\n"},
         0},
        {"extension dropped",
         {"1A;name=value\r\n" + alphabet + "\r\n0\r\n\r\n"},
         nullptr,
         {alphabet},
         {"1a\r\n" + alphabet + "\r\n0\r\n\r\n"},
         0},
        {"framing only", {"3\r\nabc", "\r\n", "0\r\n\r\n"}, nullptr, {"abc"}, {"3\r\nabc\r\n", "", "0\r\n\r\n"}, 0},
        {"trailer dropped", {"2\r\nab\r\n0\r\nX-Trailer: v\r\n\r\n"}, nullptr, {"ab"}, {"2\r\nab\r\n0\r\n\r\n"}, 0},
        {"ten bytes into seven",
         {"7\r\nabcdefg\r\n0\r\n\r\n"},
         [](DataFragment& fragment, size_t) { fragment.injectRelativeFragment(3, "0123456789"); },
         {"abcdefg"},
         {"11\r\nabc0123456789defg\r\n0\r\n\r\n"},
         0},
        {"sliding three carried",
         {"7\r\nabcdefg\r\n", "0\r\n\r\n"},
         [](DataFragment& fragment, size_t piece) {
             // Holds back the last three bytes: abcd leaves at once and efg goes out with the next
             // piece as a chunk of 3.
             if (piece == 0) fragment.setSlidingMarker(3);
         },
         {"abcdefg"},
         {"4\r\nabcd\r\n", "3\r\nefg\r\n0\r\n\r\n"},
         0},
        {"oversized size ends the body",
         {"3\r\nabc\r\n1234567890ABCDEF0\r\nxyz\r\n", "more"},
         nullptr,
         {"abc"},
         {"3\r\nabc\r\n", "0\r\n\r\n"},
         1},
        {"endless size line ends the body",
         {"3\r\nabc\r\n" + std::string(5000, 'a'), "\r\n"},
         nullptr,
         {"abc"},
         {"3\r\nabc\r\n", "0\r\n\r\n"},
         1},
        {"a body that is not chunked passes as it came",
         {"<html><head>", "</head></html>"},
         [](DataFragment& fragment, size_t piece) {
             // Text starting with < is no chunk size, so the pieces pass without framing and the
             // insert lands at the start of the second one.
             if (piece == 1) fragment.injectRelativeFragment(0, "<script/>");
         },
         {"<html><head>", "</head></html>"},
         {"<html><head>", "<script/></head></html>"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RecordingLog log;
        // One wrapper serves all pieces of a case, because a half-read size line or held-back
        // bytes must survive to the next piece.
        WrappingFilter filter(std::make_unique<RechunkDataFragment>(&log));
        ReadingFilter reading;
        reading.edit = c.edit;
        filter.setNext(&reading);
        std::vector<std::string> output;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            int status = -1;
            output.push_back(technologytest::processPiece(filter, c.pieces[i], i + 1 == c.pieces.size(), &status));
            EXPECT_EQ(DataStreamFilter::CONTINUE, status);
        }
        // The reads of all pieces form one list; a read stops at a chunk boundary, so abc and defg
        // stay apart.
        EXPECT_EQ(c.reads, reading.reads);
        EXPECT_EQ(c.output, output);
        EXPECT_EQ(c.warnings, log.count("Chunked data malformed")) << log.joined();
    }
}

}  // namespace
