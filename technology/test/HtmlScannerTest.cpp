// The HTML scanner's results, byte by byte, for the walk-throughs and edge
// cases of the automatic injection point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "technology/ws/filter/HtmlScanner.h"

namespace technology {
namespace ws {
namespace filter {
namespace {

// One answer of the scanner other than NONE, with the index of the byte that caused it.
struct Event {
    size_t byte;
    int result;
    std::string reason;
    bool operator==(const Event& other) const {
        return byte == other.byte && result == other.result && reason == other.reason;
    }
};

// GoogleTest uses this to print events when the vectors differ; without it a failure would show
// them as raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{" << event.byte << ", " << event.result << ", \"" << event.reason << "\"}";
}

// Feeds the scanner one byte at a time and does not stop at a decision, so a case can also show
// that nothing more is reported after one.
std::vector<Event> scanAll(const std::string& document) {
    HtmlScanner scanner;
    std::vector<Event> events;
    std::string reason;
    for (size_t i = 0; i < document.size(); ++i) {
        // The cast keeps bytes from 0x80 up, such as those of the byte-order mark and the AMP
        // sign, from turning negative where char is signed.
        const int result = scanner.scan(static_cast<unsigned char>(document[i]), reason);
        if (result != HtmlScanner::NONE) events.push_back(Event{i, result, reason});
    }
    return events;
}

// An expected event at the first occurrence of `anchor` plus `offset`.
struct Expected {
    // Only the first occurrence counts, so the anchor must not appear earlier in the document. In
    // "<meta " the trailing space is part of the anchor: offset 5 is that space, the byte that
    // ends the tag name.
    const char* anchor;
    size_t offset;
    int result;
    const char* reason;
};

// The events must be the full list in byte order, because an answer that is not listed fails the
// case just as a missing one does.
struct ScanCase {
    const char* name;
    std::string document;
    std::vector<Expected> events;
};

// Reasons are compared as whole strings, so a change to the scanner's wording has to be made here
// too.
const char* const htmlRule = "(<html> tag rule)";
const char* const openingRule = "(non-<meta> tag rule), opening tag";
const char* const closingRule = "(non-<meta> tag rule), closing tag";
const char* const metaRule = "(<base>/<meta> tag rule)";
const char* const headEndRule = "(</head> tag rule)";

// In these rows 5 comes one byte after a '<', 10 at the byte ending a <meta> or <base> name, 9 at
// a '>' once the body has been opened, and 2 where the scanner stops for good. For example, in
// "<html><head><link rel=x><meta name=y>" the 5 falls on byte 13, the 'l' of link, and the 10 on
// byte 29, the space after "<meta".
std::vector<ScanCase> scanCases() {
    // What stands between an open <meta> and </head> matters. Directly before </head> the answer
    // is 7, at the 'h' of the closing tag; with a <title> in between it is 5, one byte after the
    // '<'. Contents of <noscript>, <title>, comments and scripts give no events of their own, so a
    // "<b>" or "<p>" there is not listed. In the line feed case the broken <body> tag still leads
    // to a 9, but only at the end of the following <p>.
    return {
        {"html5 page: before </head>",
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>T</title></head><body>",
         {{"<html>", 5, 8, htmlRule},
          {"<meta ", 5, 10, metaRule},
          {"</head>", 1, 5, closingRule},
          {"</head>", 6, 8, headEndRule},
          {"<body>", 1, 5, openingRule},
          {"<body>", 5, 9, "(<body> tag rule)"}}},
        {"unclosed meta before </head>",
         "<html><head><meta charset=utf-8></head>",
         {{"<html>", 5, 8, htmlRule},
          {"<meta ", 5, 10, metaRule},
          {"</head>", 2, 7, "(unclosed <meta> rule)"},
          {"</head>", 6, 8, headEndRule}}},
        {"script with src in the head",
         "<html><head><script src=\"a.js\"></script>",
         {{"<html>", 5, 8, htmlRule},
          {"<script", 1, 5, openingRule},
          {".js\">", 4, 8, "(<script src> tag rule"},
          {"</script>", 1, 5, closingRule}}},
        {"link then meta",
         "<html><head><link rel=x><meta name=y>",
         {{"<html>", 5, 8, htmlRule}, {"<link", 1, 5, openingRule}, {"<meta ", 5, 10, metaRule}}},
        {"base forgets",
         "<html><head><base href=x>",
         {{"<html>", 5, 8, htmlRule}, {"<base", 1, 5, openingRule}, {"<base", 5, 10, metaRule}}},
        {"amp attribute", "<html amp>", {{"<html ", 5, 8, htmlRule}, {"amp>", 3, 2, "(amp rule)"}}},
        {"amp sign", "<html \xE2\x9A\xA1>", {{"<html ", 5, 8, htmlRule}, {">", 0, 2, "(amp rule)"}}},
        {"amp after an unquoted value",
         "<html lang=en amp>",
         {{"<html ", 5, 8, htmlRule}, {"amp>", 3, 2, "(amp rule)"}}},
        {"unknown first tag", "<div>", {{">", 0, 2, "(initial tag rule), unknown tag"}}},
        {"no head: after <body>",
         "<html><body class=\"a\">",
         {{"<html>", 5, 8, htmlRule}, {"\">", 1, 9, "(<body> tag rule)"}}},
        {"byte-order mark and spaces before the doctype",
         "\xEF\xBB\xBF \r\n<!DOCTYPE html>\n<html>",
         {{"<html>", 5, 8, htmlRule}}},
        {"text first", "Hello<html>", {{"H", 0, 2, "(initial tag rule), not a '<'"}}},
        {"closing html first", "</html>", {{">", 0, 2, "(initial tag rule), '</html>'"}}},
        {"doctype with a public identifier is no html5 doctype",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><head>",
         {{"<head>", 5, 2, "(initial tag rule), unknown tag"}}},
        {"html5 doctype: title opens the head", "<!DOCTYPE html><title>x</title>", {{"<title>", 6, 8, ""}}},
        {"html5 doctype: head and body may come first",
         "<!doctype HTML><head><link></head><body>",
         {{"<link", 1, 5, openingRule},
          {"</head>", 1, 5, closingRule},
          {"</head>", 6, 8, headEndRule},
          {"<body>", 1, 5, openingRule},
          {"<body>", 5, 9, "(<body> tag rule)"}}},
        {"other doctype", "<!DOCTYPE svg>", {{">", 0, 2, "(<!DOCTYPE> rule)"}}},
        {"empty doctype word", "<!DOCTYPE> <html>", {{"<html>", 0, 2, "(<!DOCTYPE> rule)"}}},
        {"comment does not end at its first '>'",
         "<html><!-- a > <p> --><body>",
         {{"<html>", 5, 8, htmlRule}, {"<body>", 5, 9, "(<body> tag rule)"}}},
        {"empty comment", "<html><!----><p>", {{"<html>", 5, 8, htmlRule}, {"<p>", 1, 5, "(non-<head> tag rule)"}}},
        {"tags inside script text are text",
         "<html><head><script>if (a<b) x=\"<b>\";</script><title>",
         {{"<html>", 5, 8, htmlRule}, {"<script", 1, 5, openingRule}}},
        {"</span> ends script text",
         "<html><head><script>x</span><b>",
         {{"<html>", 5, 8, htmlRule}, {"<script", 1, 5, openingRule}, {"<b>", 1, 5, openingRule}}},
        {"line feed in a quoted value turns the tag into text",
         "<html><body class=\"a\nb\"><p>",
         {{"<html>", 5, 8, htmlRule}, {"<p>", 1, 5, "(non-<head> tag rule)"}, {"<p>", 2, 9, "(<body> tag rule)"}}},
        {"'<' within a tag",
         "<html><head><x <y>",
         {{"<html>", 5, 8, htmlRule}, {"<x", 1, 5, openingRule}, {"<y", 0, 11, "(parse error rule), '<' within tag"}}},
        {"quotation in a tag name",
         "<html><head><x\"y>",
         {{"<html>", 5, 8, htmlRule},
          {"<x", 1, 5, openingRule},
          {"\"", 0, 11, "(parse error rule), unexpected quotation in tag"}}},
        {"XML declaration and upper-case names",
         "<?xml version=\"1.0\"?><HTML><HEAD><META CHARSET=x></HEAD>",
         {{"<HTML>", 5, 8, htmlRule},
          {"<META ", 5, 10, metaRule},
          {"</HEAD>", 2, 7, "(unclosed <meta> rule)"},
          {"</HEAD>", 6, 8, headEndRule}}},
        {"self-closed meta, noscript and title stay in the head",
         "<html><head><meta x=1/><noscript><p></noscript><title><b></title><style>",
         {{"<html>", 5, 8, htmlRule}, {"<meta ", 5, 10, metaRule}, {"<style>", 1, 5, openingRule}}},
        {"nothing happens after a decision to stop",
         "<div><html><body>",
         {{">", 0, 2, "(initial tag rule), unknown tag"}}},
    };
}

// Turns each anchor and offset into a byte index and compares the whole list with what the scanner
// reported.
TEST(HtmlScannerTest, ResultsAtTheirBytes) {
    for (const ScanCase& c : scanCases()) {
        SCOPED_TRACE(c.name);
        std::vector<Event> expected;
        for (const Expected& e : c.events) {
            const size_t anchor = c.document.find(e.anchor);
            // Must come before the sum below: a missing anchor gives npos, and npos + 5 would wrap
            // round to byte 4 and look like a real position.
            ASSERT_NE(anchor, std::string::npos) << e.anchor;
            expected.push_back(Event{anchor + e.offset, e.result, e.reason});
        }
        EXPECT_EQ(scanAll(c.document), expected);
    }
}

TEST(HtmlScannerTest, LongNamesAndValuesDoNotGrowTheState) {
    // Megabytes of name bytes still compare exactly afterwards.
    const std::string document = "<html><head><" + std::string(1 << 20, 'a') + " " + std::string(1 << 20, 'b') + "=" +
                                 std::string(1 << 20, 'c') + "><meta name=x>";
    // The document holds a tag name, an attribute name and a value of 1048576 bytes each, so only
    // a scanner that copes with any length gets through to the <meta> behind them.
    const std::vector<Event> events = scanAll(document);
    // The three answers are the end of <html>, the first byte of the long tag and the end of the
    // <meta name. The assertion also keeps the indexing below within range.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].result, HtmlScanner::MIGHT_INJECT_BEFORE);
    // "<meta " starts at 13 + 3 * 1048576 + 3 = 3145744, so this event is at byte 3145749. It
    // shows that the long name before it did not spoil the recognition of a short one.
    EXPECT_EQ(events[2], (Event{document.find("<meta ") + 5, 10, metaRule}));
}

}  // namespace
}  // namespace filter
}  // namespace ws
}  // namespace technology
