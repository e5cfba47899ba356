#include <gtest/gtest.h>

#include <apr_strings.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include "util/CommonFormat.h"

namespace {

// What the fast formatter gave (or "<declined>") and what APR gives.
struct CommonOutcome {
    std::string fast;
    std::string apr;
};

// Formats built at run time and malformed ones are this test's input: no
// format check can apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsuggest-attribute=format"
#endif
CommonOutcome formatCommonAndApr(const char* format, ...) {
    char fast[512];
    char apr[512];
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int length = util::formatCommonConversions(fast, sizeof fast, format, copy);
    va_end(copy);
    apr_vsnprintf(apr, sizeof apr, format, arguments);
    va_end(arguments);
    CommonOutcome outcome{length < 0 ? "<declined>" : std::string(fast), apr};
    if (length >= 0 && static_cast<size_t>(length) != outcome.fast.size()) outcome.fast = "<wrong length>";
    return outcome;
}
#pragma GCC diagnostic pop

int formatInto(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int formatInto(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = util::formatCommonConversions(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

// Every combination of flags, width, precision and size with each conversion
// over values at the edges of their types; stars take their values from the
// arguments. Compared byte for byte with APR, including where APR differs from
// C ("%-05d" pads with zeros, "%.0d" of 0 prints 0, "(null)" ignores the
// precision, '#' with '0' pads before "0x").
TEST(CommonFormatTest, givesAprsBytesForEveryFlagWidthAndPrecision) {
    const std::vector<std::string> flagSets = {"",   "-",  "+",  " ",  "#",  "0",    "-0",
                                               "+0", " 0", "#0", "-#", "+ ", "-+#0 "};
    const std::vector<std::string> widths = {"", "0", "1", "7", "12", "*"};
    const std::vector<std::string> precisions = {"", ".", ".0", ".1", ".5", ".25", ".*"};
    const std::vector<long> signedValues = {0,       1,       -1,       42,    -42,      9999,
                                            INT_MAX, INT_MIN, SHRT_MIN, 70000, LONG_MAX, LONG_MIN};
    const std::vector<int> starValues = {-9, 0, 3, 14};
    const char* strings[] = {"", "a", "text", "a longer text of words", nullptr};
    size_t compared = 0;
    for (const std::string& flags : flagSets) {
        for (const std::string& width : widths) {
            for (const std::string& precision : precisions) {
                const int stars = (width == "*") + (precision == ".*");
                for (int star : starValues) {
                    if (stars == 0 && star != starValues[0]) continue;
                    auto check = [&](const std::string& conversion, auto value) {
                        std::string format = "<%" + flags + width + precision + conversion + ">";
                        CommonOutcome outcome = stars == 0   ? formatCommonAndApr(format.c_str(), value)
                                                : stars == 1 ? formatCommonAndApr(format.c_str(), star, value)
                                                             : formatCommonAndApr(format.c_str(), star, -star, value);
                        if (outcome.fast == "<declined>" && format.find('#') != std::string::npos &&
                            (conversion == "lx" || conversion == "lX")) {
                            return;  // APR's own result varies with earlier conversions
                        }
                        ASSERT_EQ(outcome.apr, outcome.fast) << format << " star " << star;
                        ++compared;
                    };
                    for (long value : signedValues) {
                        for (const char* conversion : {"d", "i", "u", "o", "x", "X"}) {
                            check(conversion, static_cast<int>(value));
                            check(std::string("h") + conversion, static_cast<int>(value));
                            check(std::string("l") + conversion, value);
                        }
                    }
                    for (const char* text : strings) check("s", text);
                    check("c", 'q');
                    check("c", 0x1ff);
                    check("%", 0);
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(compared, 100000u);
}

// Whole messages as the agent's callers write them, and the forms left to APR
// (pointers and APR's %p forms, floating point, sizes APR reads otherwise
// than C, a lone '%' at the end, texts that do not fit, absurd widths).
TEST(CommonFormatTest, formatsMessagesAndDeclinesWhatItDoesNotKnow) {
    const CommonOutcome same[] = {
        formatCommonAndApr(""),
        formatCommonAndApr("plain text without conversions"),
        formatCommonAndApr("request %ld handled in %d ms", 123456789L, 42),
        formatCommonAndApr("%s: %s (%d)", "connect", "refused", -111),
        formatCommonAndApr("%-10s|%5u|%08x|%#x|%lu|%c%%", "name", 17u, 0xbeefu, 0x7fff0000u, 99ul, 'z'),
        formatCommonAndApr("[%.*s] %*s.", 3, "abcdef", -6, "ab"),
        formatCommonAndApr("%016lx %02x:%02x %011lo", 0x1234abcdul, 7u, 255u, 0777ul),
        formatCommonAndApr("%%%%%d%%", 5),
    };
    for (const CommonOutcome& outcome : same) EXPECT_EQ(outcome.apr, outcome.fast);

    int value = 0;
    const CommonOutcome declined[] = {
        formatCommonAndApr("%p", static_cast<void*>(&value)),
        formatCommonAndApr("%pp", static_cast<void*>(&value)),
        formatCommonAndApr("%f", 1.5),
        formatCommonAndApr("%.3g", 1.5),
        formatCommonAndApr("%lld", 5LL),
        formatCommonAndApr("%llu", 5ULL),
        formatCommonAndApr("%zu", static_cast<size_t>(5)),
        formatCommonAndApr("%qd", 5LL),
        formatCommonAndApr("%ls", "narrow"),
        formatCommonAndApr("%#lx", 0x10ul),
        formatCommonAndApr("a NUL %c inside", 0),
        formatCommonAndApr("ends in %"),
        formatCommonAndApr("%5000d", 1),
        formatCommonAndApr("%.300d", 1),
        formatCommonAndApr("%*d", 100000, 1),
        formatCommonAndApr("%s", std::string(600, 'x').c_str()),
        formatCommonAndApr("%300d%300d", 1, 2),
    };
    for (const CommonOutcome& outcome : declined) EXPECT_EQ("<declined>", outcome.fast) << outcome.apr;

    // The text and its terminating NUL must fit.
    char exact[8];
    EXPECT_EQ(7, formatInto(exact, sizeof exact, "1234%s", "567"));
    EXPECT_STREQ("1234567", exact);
    EXPECT_EQ(-1, formatInto(exact, sizeof exact, "1234%s", "5678"));
    EXPECT_EQ(-1, formatInto(exact, sizeof exact, "%8d", 1));
}

}  // namespace
