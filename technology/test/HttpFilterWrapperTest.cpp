// The HTTP wrapper over raw responses: where the head ends, what it reads of
// the status line and Content-Length, and how edits of the body move the
// length it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingConditionalLog.h"
#include "StringFragment.h"
#include "technology/ws/filter/HttpFilterWrapper.h"

namespace {

using technology::ws::filter::HttpFilterWrapper;
using technologytest::StringFragment;

// Loads the raw pieces in order, the last one flagged last.
void load(HttpFilterWrapper& wrapper, const std::vector<std::string>& pieces) {
    // A second call may follow on the same wrapper, even though the first one flagged its last
    // piece as last.
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The fragment is gone at the end of each round, so what the tests read from the wrapper
        // afterwards must not depend on it.
        StringFragment raw(pieces[i], i + 1 == pieces.size());
        wrapper.setFragment(&raw);
    }
}

TEST(HttpFilterWrapperTest, HeadEndsAtTheFirstBlankLine) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    // The same response four times: whole, split before the blank line, split between the blank
    // line's CR and LF, and split inside the status line.
    for (const auto& pieces :
         std::vector<std::vector<std::string>>{{head + "\r\n<html>"},
                                               {head, "\r\n<html>"},
                                               {head + "\r", "\n<html>"},
                                               {"HTTP/1.1 200", " OK\r\nContent-Type: text/html\r\n\r\n<html>"}}) {
        HttpFilterWrapper wrapper(nullptr);
        load(wrapper, pieces);
        ASSERT_TRUE(wrapper.isHeadComplete()) << pieces[0];
        EXPECT_EQ(head, wrapper.getHead());
        EXPECT_EQ("<html>", wrapper.getBodyContent());
        EXPECT_EQ(200, wrapper.getStatus());
        // The head text leaves out the blank line but its length counts it: 42 bytes of head give
        // 44.
        EXPECT_EQ(static_cast<int64_t>(head.size()) + 2, wrapper.getHeadLength());
        std::string value;
        EXPECT_TRUE(wrapper.getResponseHeader("content-type", value));
        EXPECT_EQ("text/html", value);
    }
}

TEST(HttpFilterWrapperTest, StatusAndContentLength) {
    {
        HttpFilterWrapper wrapper(nullptr);
        load(wrapper, {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nbody"});
        // The code is not taken from an HTTP/1.0 status line, although it says 200; the answer
        // stays 0.
        EXPECT_EQ(0, wrapper.getStatus());
        EXPECT_EQ(-1, wrapper.getContentLength());
        wrapper.injectRelativeFragment(0, "abc");
        // -1 means there is no Content-Length, and an insertion does not create one.
        EXPECT_EQ(-1, wrapper.getContentLength());
        std::string value;
        EXPECT_FALSE(wrapper.getResponseHeader("Content-Length", value));
    }
    {
        HttpFilterWrapper wrapper(nullptr);
        const std::string line = "content-length: 120\r\n";
        const std::string head = "HTTP/1.1 404 Not Found\r\n" + line + "X: y\r\n";
        load(wrapper, {head + "\r\n" + std::string(120, 'b')});
        EXPECT_EQ(404, wrapper.getStatus());
        EXPECT_EQ(120, wrapper.getContentLength());
        // The Content-Length line is taken out of the head and answered separately, so that later
        // edits can change the number.
        EXPECT_EQ("HTTP/1.1 404 Not Found\r\nX: y\r\n", wrapper.getHead());
        // 51 bytes of head less the 21 of the removed line, plus 2 for the blank line, make 32.
        EXPECT_EQ(static_cast<int64_t>(head.size() - line.size()) + 2, wrapper.getHeadLength());
        wrapper.injectRelativeFragment(10, std::string(30, 't'));
        std::string value;
        ASSERT_TRUE(wrapper.getResponseHeader("Content-Length", value));
        // 120 original bytes plus the 30 inserted.
        EXPECT_EQ("150", value);
        wrapper.setResponseHeader("X-Added", "1");
        ASSERT_TRUE(wrapper.getResponseHeader("x-added", value));
        EXPECT_EQ("1", value);
    }
}

TEST(HttpFilterWrapperTest, ContentLengthThatIsNoByteCountCountsAsZero) {
    // No number, a negative one, one too large for 64 bits, and digits followed by a letter.
    for (const char* text : {"abc", "-12", "99999999999999999999", "12x"}) {
        HttpFilterWrapper wrapper(nullptr);
        load(wrapper, {std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + text + "\r\n\r\nbody"});
        EXPECT_EQ(0, wrapper.getContentLength()) << text;
        wrapper.injectRelativeFragment(0, "ab");
        // Counting goes on from 0, not from the real body of 4 bytes, so two inserted bytes give
        // 2.
        EXPECT_EQ(2, wrapper.getContentLength()) << text;
    }
}

TEST(HttpFilterWrapperTest, RefusedOperationsOnlyLogAndAnEndlessHeadPassesUnchanged) {
    technologytest::RecordingConditionalLog log;
    HttpFilterWrapper wrapper(&log);
    // There is no blank line yet, so the head stays open and header calls are refused.
    load(wrapper, {"HTTP/1.1 200 OK\r\n"});
    EXPECT_FALSE(wrapper.isHeadComplete());
    std::string value;
    EXPECT_FALSE(wrapper.getResponseHeader("Content-Length", value));
    wrapper.setResponseHeader("X", "y");
    EXPECT_TRUE(
        log.contains("HttpFilterWrapper::setResponseHeader(): Cannot update fragment since head was already "
                     "commited."));
    wrapper.truncate(0);
    EXPECT_TRUE(
        log.contains("Unexpected call to HttpFilterWrapper::truncate => HTML injection may not work as expected"));
    EXPECT_FALSE(wrapper.isPassingThrough());
    // Together with the status line already loaded this exceeds the cap without a blank line, and
    // from then on the wrapper passes everything through.
    load(wrapper, {std::string(HttpFilterWrapper::headCap, 'x')});
    EXPECT_TRUE(wrapper.isPassingThrough());
    technologytest::StringFragment piece("anything", true);
    EXPECT_EQ(HttpFilterWrapper::PASS_THROUGH, wrapper.process(piece));
}

}  // namespace
