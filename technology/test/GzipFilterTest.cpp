// The gzip input stream, data fragment and filter wrapper: bodies compressed
// by zlib in the three formats pass a real injector chain in pieces; what
// leaves is checked by zlib's own inflate and by the gzip tool.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "GzipTestSupport.h"
#include "InjectionChecks.h"
#include "RecordingConditionalLog.h"
#include "StringFragment.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/GzipCapture.h"
#include "technology/ws/filter/GzipFilterWrapper.h"
#include "technology/ws/filter/GzipInputStream.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FormatString.h"
#include "util/Url.h"

namespace {

using namespace technology::ws;
using namespace technology::ws::filter;
using technologytest::deflateText;
using technologytest::inflateText;
using technologytest::processPiece;
using technologytest::StringFragment;

const std::string gzipTag = "<script src=\"/ba.js\"></script>";

// Keeps warnings (level 5 and up) apart from the category debug lines.
util::Url pageUrl() {
    util::Url url;
    static_cast<void>(url.parse("http://user:secret@shop.example/a/page.html?x=1"));
    return url;
}

// An HTML page long enough to span several pieces and blocks.
std::string gzipPage() {
    std::string body = "<html><head><title>shop</title></head><body>";
    for (int i = 0; i < 400; ++i) body += "<p>line " + std::to_string(i * 7919 % 1000) + " of the page</p>\n";
    return body + "</body></html>";
}

// The pieces of text cut into count nearly equal parts.
std::vector<std::string> cut(const std::string& text, size_t count) {
    std::vector<std::string> pieces;
    for (size_t i = 0; i < count; ++i) {
        pieces.push_back(text.substr(text.size() * i / count, text.size() * (i + 1) / count - text.size() * i / count));
    }
    return pieces;
}

// Gzip wrapper, look-ahead wrapper, automatic injector.
struct GzipChain {
    GzipChain(bool useGzip, bool compressedInput, bool compressedOutput,
              int64_t cap = GzipDataFragment::defaultPieceCap)
        : chain(std::make_unique<DataStreamFilterChain>()) {
        chain->append(std::make_unique<GzipFilterWrapper>(&log, useGzip, compressedInput, compressedOutput, pageUrl(),
                                                          nullptr, cap));
        chain->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
        chain->append(std::make_unique<AutoHtmlInjector>(&log, gzipTag, false, 100000));
    }
    std::string run(const std::vector<std::string>& pieces) {
        std::string out;
        for (size_t i = 0; i < pieces.size(); ++i) {
            out += processPiece(*chain->getFirst(), pieces[i], i + 1 == pieces.size(), &statuses.emplace_back());
        }
        return out;
    }
    technologytest::SplitConditionalLog log;
    std::unique_ptr<DataStreamFilterChain> chain;
    std::vector<int> statuses;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Reads one piece through a lone input stream with 1000-byte reads.
std::string readAll(GzipInputStream& stream, const std::string& piece, bool& ended) {
    StringFragment fragment(piece, true);
    std::string out;
    char buffer[1000];
    int64_t length = sizeof(buffer);
    bool endOfStream = false;
    ended = false;
    while (stream.read(fragment, buffer, length, endOfStream)) {
        out.append(buffer, static_cast<size_t>(length));
        ended = ended || endOfStream;
        length = sizeof(buffer);
    }
    ended = ended || endOfStream;
    return out;
}

TEST(GzipInputStreamTest, FormatFollowsTheCodingAndTheFirstBytes) {
    const std::string text = gzipPage();
    struct Case {
        const char* name;
        bool useGzip;
        std::string body;
        bool zlibDetected;
    } cases[] = {
        {"gzip", true, deflateText(text, 31), false},
        {"zlib header", false, deflateText(text, 15), true},
        {"raw deflate", false, deflateText(text, -15), false},
    };
    for (const Case& c : cases) {
        technologytest::SplitConditionalLog log;
        GzipInputStream stream(&log, pageUrl(), nullptr, c.useGzip, true, true);
        bool ended = false;
        EXPECT_EQ(text, readAll(stream, c.body, ended)) << c.name;
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(c.zlibDetected, stream.isZlibDetected()) << c.name;
        EXPECT_TRUE(log.warnings.empty()) << c.name;
    }
    EXPECT_EQ(0x78, static_cast<unsigned char>(cases[1].body[0]));
    EXPECT_EQ(0x9C, static_cast<unsigned char>(cases[1].body[1]));
}

TEST(GzipInputStreamTest, AOneByteFirstPieceMeansRawDeflate) {
    const std::string text = gzipPage();
    const std::string body = deflateText(text, -15);
    GzipInputStream stream(nullptr, pageUrl(), nullptr, false, true, true);
    bool ended = false;
    std::string out = readAll(stream, body.substr(0, 1), ended);
    out += readAll(stream, body.substr(1), ended);
    EXPECT_EQ(text, out);
    EXPECT_FALSE(stream.isZlibDetected());
}

TEST(GzipInputStreamTest, MessagesCarryZlibTexts) {
    EXPECT_EQ(std::string("inflate returns error: error code: -3, message: ") + zError(-3),
              GzipCapture::InflateErrorMessage(nullptr, -3).toString());
    EXPECT_EQ("inflate returns error: error code: -3, message: invalid block type",
              GzipCapture::InflateErrorMessage("invalid block type", -3).toString());
    EXPECT_EQ("error uncompressing data stream, end: -2",
              GzipCapture::SimpleMessage("error uncompressing data stream, end", -2).toString());
}

TEST(GzipInputStreamTest, PlainTextDeclaredGzipIsNotReported) {
    technologytest::SplitConditionalLog log;
    GzipInputStream stream(&log, pageUrl(), nullptr, true, true, true);
    const std::string text = gzipPage();
    StringFragment fragment(text, true);
    char buffer[4096];
    int64_t length = sizeof(buffer);
    bool endOfStream = false;
    try {
        static_cast<void>(stream.read(fragment, buffer, length, endOfStream));
        FAIL() << "no exception";
    } catch (const GzipInputStream::MalformedDataException& e) {
        EXPECT_TRUE(e.isDataAvailable());
        EXPECT_EQ(text.substr(0, 1024), std::string(e.getData().begin(), e.getData().end()));
    }
    EXPECT_TRUE(log.warnings.empty());
    EXPECT_TRUE(log.debugContains("looks like plaintext got falsely declared as compressed"));
}

TEST(GzipInputStreamTest, CorruptionIsReportedOnceWithZlibsTextAndMaskedUrl) {
    const std::string text = gzipPage();
    std::string body = deflateText(text, 31);
    // A block header with the reserved type 3 right after the gzip header.
    body[10] = static_cast<char>(0x07);
    technologytest::SplitConditionalLog log;
    GzipInputStream stream(&log, pageUrl(), nullptr, true, true, true);
    StringFragment fragment(body, true);
    char buffer[1000];
    int64_t length = sizeof(buffer);
    bool endOfStream = false;
    EXPECT_THROW(static_cast<void>(stream.read(fragment, buffer, length, endOfStream)),
                 GzipInputStream::MalformedDataException);
    length = sizeof(buffer);
    EXPECT_FALSE(stream.read(fragment, buffer, length, endOfStream));
    ASSERT_EQ(1u, log.warnings.size());
    EXPECT_EQ(
        "[http://***@shop.example/a/page.html?x=1] inflate returns error: error code: -3, message: "
        "invalid block type",
        log.warnings[0]);
}

TEST(GzipInputStreamTest, MembersFollowingEachOtherDecodeWholeAndOtherTrailingBytesAreDropped) {
    const std::string a = gzipPage();
    const std::string b = "<p>second member</p>";
    const std::string members = deflateText(a, 31) + deflateText(b, 31);
    for (size_t split : {size_t{0}, size_t{5}, members.size() / 2, members.size() - deflateText(b, 31).size()}) {
        technologytest::SplitConditionalLog log;
        GzipInputStream stream(&log, pageUrl(), nullptr, true, true, true);
        bool ended = false;
        std::string out = readAll(stream, members.substr(0, split), ended);
        out += readAll(stream, members.substr(split), ended);
        EXPECT_EQ(a + b, out) << split;
        EXPECT_TRUE(ended);
        EXPECT_TRUE(log.warnings.empty()) << split;
    }
    technologytest::SplitConditionalLog log;
    GzipInputStream stream(&log, pageUrl(), nullptr, true, true, true);
    bool ended = false;
    std::string out = readAll(stream, deflateText(a, 31) + "garbage", ended);
    out += readAll(stream, "more garbage", ended);
    EXPECT_EQ(a, out);
    ASSERT_EQ(1u, log.warnings.size());
    EXPECT_NE(std::string::npos, log.warnings[0].find("ignoring bytes after the end of the compressed stream: 7"));
}

TEST(GzipFilterWrapperTest, NamesFollowTheFlags) {
    const struct {
        bool in, out;
        const char* name;
    } cases[] = {{true, true, "Gzip(recompress)"},
                 {true, false, "Gzip(decompress)"},
                 {false, true, "Gzip(compress)"},
                 {false, false, "Gzip(none)"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.name, GzipFilterWrapper(nullptr, true, c.in, c.out, pageUrl(), nullptr).getName());
}

// Lets every piece pass and counts the calls.
class PassingFilter : public DataStreamFilter {
public:
    int calls = 0;
    int process(DataFragment& fragment) override {
        ++calls;
        char buffer[100];
        int64_t length = sizeof(buffer);
        static_cast<void>(fragment.read(buffer, length));
        return PASS_THROUGH;
    }
    std::string getName() const override { return "passing"; }
};

TEST(GzipFilterWrapperTest, PassThroughAtTheFirstPieceLeavesEveryPieceUntouched) {
    const std::string body = deflateText(gzipPage(), 31);
    GzipFilterWrapper wrapper(nullptr, true, true, true, pageUrl(), nullptr);
    PassingFilter next;
    wrapper.setNext(&next);
    const std::vector<std::string> pieces = cut(body, 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        int status = -1;
        EXPECT_EQ(pieces[i], processPiece(wrapper, pieces[i], i + 1 == pieces.size(), &status));
        EXPECT_EQ(DataStreamFilter::PASS_THROUGH, status);
    }
    EXPECT_EQ(1, next.calls);
}

TEST(GzipFilterWrapperTest, CompressedPagesLeaveInTheirOwnCodingWithOneTag) {
    const std::string text = gzipPage();
    // Coding, window bits of the body, window bits expected of the output.
    const struct {
        bool useGzip;
        int bits;
    } codings[] = {{true, 31}, {false, 15}, {false, -15}};
    for (const auto& coding : codings) {
        const std::string body = deflateText(text, coding.bits);
        for (size_t pieces : {1, 2, 7, 20}) {
            GzipChain chain(coding.useGzip, true, true);
            const std::string out = chain.run(cut(body, pieces));
            std::string decoded;
            ASSERT_NO_THROW(decoded = inflateText(out, coding.bits)) << coding.bits << " in " << pieces;
            EXPECT_EQ(1u, count(decoded, gzipTag)) << coding.bits << " in " << pieces;
            EXPECT_TRUE(technologytest::isSingleInsertion(text, decoded, gzipTag)) << decoded.substr(0, 200);
            EXPECT_TRUE(chain.log.warnings.empty());
        }
    }
}

TEST(GzipFilterWrapperTest, InsertionInTheSecondPieceGivesOneNewGzipStream) {
    // The head, and so the insertion point, lies in the second piece.
    const std::string text = std::string(3000, ' ') + gzipPage();
    const std::string body = deflateText(text, 31, Z_NO_COMPRESSION);
    GzipChain chain(true, true, true);
    const std::vector<std::string> pieces = {body.substr(0, 1500), body.substr(1500, 3000), body.substr(4500)};
    const std::string out = chain.run(pieces);
    testsupport::ScratchDirectory scratch("kestrova-gzipfilter");
    const std::string path = scratch.path() + "/out.gz";
    {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        fwrite(out.data(), 1, out.size(), file);
        fclose(file);
    }
    EXPECT_EQ(0, testsupport::runShell("gzip -t < '" + path + "'").exitCode);
    const testsupport::ChildResult restored = testsupport::runShell("gzip -dc < '" + path + "'");
    EXPECT_TRUE(technologytest::isSingleInsertion(text, restored.output, gzipTag));
    // One stream: a single gzip header.
    EXPECT_EQ(1u, count(out, std::string("\x1f\x8b\x08", 3)));
}

TEST(GzipFilterWrapperTest, OnlyOneSideCompressed) {
    const std::string text = gzipPage();
    {
        GzipChain chain(true, true, false);
        const std::vector<std::string> pieces = cut(deflateText(text, 31), 3);
        std::vector<std::string> outs;
        for (size_t i = 0; i < pieces.size(); ++i) {
            outs.push_back(processPiece(*chain.chain->getFirst(), pieces[i], i + 1 == pieces.size()));
        }
        EXPECT_TRUE(technologytest::isSingleInsertion(text, outs[0] + outs[1] + outs[2], gzipTag));
    }
    {
        GzipChain chain(true, false, true);
        const std::string out = chain.run({"<html><head></head><body>short</body></html>"});
        EXPECT_EQ("<html><head>" + gzipTag + "</head><body>short</body></html>", inflateText(out, 31));
    }
}

TEST(GzipFilterWrapperTest, PlainBodyDeclaredGzipLeavesPlainWithTheTagInBothOutputModes) {
    const std::string text = gzipPage();
    for (bool compressedOutput : {true, false}) {
        GzipChain chain(true, true, compressedOutput);
        const std::string out = chain.run(cut(text, 3));
        EXPECT_TRUE(technologytest::isSingleInsertion(text, out, gzipTag)) << compressedOutput << out.substr(0, 200);
        EXPECT_TRUE(chain.log.warnings.empty());
        EXPECT_TRUE(chain.log.debugContains("Gzip: commencing pass-through mode"));
    }
}

TEST(GzipFilterWrapperTest, CorruptionAfterReEncodingEndsWithAValidStreamAndOneWarning) {
    const std::string text = gzipPage();
    std::string body = deflateText(text, 31, Z_NO_COMPRESSION);
    body[body.size() * 3 / 4] ^= 0x55;
    // Stored blocks: the flipped byte lies in data; the trailer's CRC catches it.
    GzipChain chain(true, true, true);
    const std::string out = chain.run(cut(body, 4));
    std::string decoded;
    ASSERT_NO_THROW(decoded = inflateText(out, 31));
    EXPECT_EQ(1u, count(decoded, gzipTag));
    EXPECT_EQ(1u, chain.log.warnings.size());
}

TEST(GzipFilterWrapperTest, PiecesBeyondTheCap) {
    const std::string text = gzipPage();
    // Nothing re-encoded yet: the response leaves as it came.
    {
        const std::string body = deflateText(text, 31);
        GzipChain chain(true, true, true, 1000);
        EXPECT_EQ(body, chain.run({body}));
        EXPECT_EQ(1u, chain.log.warnings.size());
    }
    // After re-encoding began: a valid stream that ends at the cap.
    {
        const std::string body = deflateText(text, 31);
        GzipChain chain(true, true, true, 4000);
        const std::vector<std::string> pieces = {body.substr(0, 20), body.substr(20), "x"};
        const std::string out = chain.run(pieces);
        std::string decoded;
        ASSERT_NO_THROW(decoded = inflateText(out, 31));
        EXPECT_LE(decoded.size(), 4000u + 20 * 50 + gzipTag.size());
        EXPECT_EQ(1u, chain.log.warnings.size());
    }
}

}  // namespace
