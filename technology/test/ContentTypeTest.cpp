/*
 * Checks the content type detection and the URL form encoding. Each table is walked by one loop
 * that compares the helper's answer with the expected columns, so a new case is one more row. A
 * random round trip then covers byte values the tables leave out.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "technology/ws/ContentTypeInfo.h"
#include "technology/ws/UrlEncoding.h"

namespace {

using technology::ws::detectHtmlContentType;
using technology::ws::urlDecode;
using technology::ws::urlEncode;

struct ContentTypeCase {
    std::string value;
    bool html, supported, utf16;
    std::string charset;
};

TEST(ContentTypeTest, DetectsHtmlAndCharset) {
    // The charset comes back in the spelling of the header. An opening quote drops the last
    // character too, so a value without its closing quote ends as UTF-. A blank before a semicolon
    // is cut off, one at the very end stays.
    const std::vector<ContentTypeCase> cases = {
        {"text/html; charset=UTF-8", true, true, false, "UTF-8"},
        {"TEXT/HTML", true, true, false, ""},
        {"text/htm", false, false, false, ""},
        {"", false, false, false, ""},
        {"application/xhtml+xml; charset=utf-16le", true, true, true, "utf-16le"},
        {"text/html; charset=\"UTF-8\"", true, true, false, "UTF-8"},
        {"text/html; charset=\"UTF-8", true, true, false, "UTF-"},
        {"text/html; charset=\"", true, true, false, ""},
        {"text/html; charset=utf-8 ; foo=bar", true, true, false, "utf-8"},
        {"text/html; charset=utf-8 ", true, true, false, "utf-8 "},
        {"text/html; CHARSET=Utf-16", true, true, true, "Utf-16"},
        {"text/html; charset=UTF-32BE", true, false, false, "UTF-32BE"},
        {"text/plain; charset=UTF-16", false, false, false, ""},
    };
    for (const ContentTypeCase& c : cases) {
        SCOPED_TRACE(c.value);
        const auto info = detectHtmlContentType(c.value);
        EXPECT_EQ(info.contentType, c.value);
        EXPECT_EQ(info.isHtml, c.html);
        EXPECT_EQ(info.hasSupportedCharset, c.supported);
        EXPECT_EQ(info.isUtf16, c.utf16);
        EXPECT_EQ(info.charset, c.charset);
    }
}

TEST(UrlEncodingTest, EncodesAndDecodesTheFormEncoding) {
    // The blank becomes a plus and hex digits are written in upper case.
    const std::vector<std::pair<std::string, std::string>> encoded = {
        {"a b~c", "a+b%7Ec"}, {"x*y-z._", "x*y-z._"}, {"\xFF\x01/", "%FF%01%2F"}, {"", ""}};
    for (const auto& [plain, wire] : encoded) EXPECT_EQ(urlEncode(plain), wire);
    // A percent sign without two hex digits stays as it is, and reading goes on with the next
    // character: %%41 keeps the first sign and decodes %41 to A.
    const std::vector<std::pair<std::string, std::string>> decoded = {
        {"a+b%7ec", "a b~c"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz", "%zz"}, {"%%41", "%A"}, {"%4g%41", "%4gA"}};
    for (const auto& [wire, plain] : decoded) EXPECT_EQ(urlDecode(wire), plain);
}

TEST(UrlEncodingTest, DecodeUndoesEncodeForRandomBytes) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated. Lengths run
    // from 0 to 63.
    std::mt19937 random(12345);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        ASSERT_EQ(urlDecode(urlEncode(bytes)), bytes);
    }
}

}  // namespace
