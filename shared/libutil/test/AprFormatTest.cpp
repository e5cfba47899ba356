#include <gtest/gtest.h>

#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "util/AprFormat.h"
#include "util/FormatString.h"
#include "util/String.h"
#include "util/TextFormat.h"

namespace {

// What the agent's formatter and the C library make of one format.
struct Outcome {
    std::string format;
    std::string agent;
    std::string c;
};

Outcome formatBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));
Outcome formatBoth(const char* format, ...) {
    char agent[512];
    char c[512];
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    util::aprVsnprintf(agent, sizeof agent, format, copy);
    va_end(copy);
    std::vsnprintf(c, sizeof c, format, arguments);
    va_end(arguments);
    return {format, agent, c};
}

// Each of C's length modifiers reads its argument, so the conversion after it
// (a %s that would otherwise read the number as a pointer) gets its own.
TEST(AprFormatTest, readsCsLengthModifiersAsCDoes) {
    const long long big = LLONG_MIN;
    const Outcome outcomes[] = {
        formatBoth("%zu|%s", static_cast<size_t>(65), "after"),
        formatBoth("%zd|%s", static_cast<ssize_t>(-3), "after"),
        formatBoth("%zx|%zX|%zo|%s", static_cast<size_t>(0xbeef), static_cast<size_t>(0xbeef), static_cast<size_t>(8),
                   "after"),
        formatBoth("%-8zu|%08zu|%*zu|%s", static_cast<size_t>(1), static_cast<size_t>(2), 5, static_cast<size_t>(3),
                   "after"),
        formatBoth("%lld|%llu|%llx|%s", big, ULLONG_MAX, 0x123456789abcdefULL, "after"),
        formatBoth("%ld|%lu|%lx|%s", LONG_MIN, ULONG_MAX, 0xfeedul, "after"),
        formatBoth("%jd|%ju|%s", INTMAX_MIN, UINTMAX_MAX, "after"),
        formatBoth("%td|%tu|%s", static_cast<ptrdiff_t>(-7), static_cast<ptrdiff_t>(7), "after"),
        formatBoth("%hhd|%hhu|%hhx|%s", static_cast<signed char>(-5), static_cast<unsigned char>(200),
                   static_cast<unsigned char>(0xab), "after"),
        formatBoth("%hd|%hu|%s", static_cast<short>(-300), static_cast<unsigned short>(60000), "after"),
        formatBoth("%d%%zu%s|%s", 1, "x", "after"),
        formatBoth("beyond %zu applications: %s", static_cast<size_t>(64), "9=a;10=b"),
    };
    for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.c, outcome.agent) << outcome.format;
}

TEST(AprFormatTest, rewritesOnlyLengthModifiers) {
    const struct {
        const char* format;
        const char* apr;
    } rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"%zu %zd %jd %ju %td %lld %llu %hhd", "%lu %ld %ld %lu %ld %ld %lu %hd"},
        {"%-*.*zu|%+08lld|% jd|%#tx", "%-*.*lu|%+08ld|% ld|%#lx"},
        {"%ld %hd %lu %s %c", "%ld %hd %lu %s %c"},
        {"%%zu 100%% %pp %pT %zu", "%%zu 100%% %pp %pT %lu"},
        {"ends in %", "ends in %"},
        {"ends in %z", "ends in %l"},
        {"ends in %-", "ends in %-"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.apr, util::aprFormatOf(row.format)) << row.format;
}

std::string viaCopy(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string viaCopy(const char* format, ...) {
    char buffer[64];
    va_list arguments;
    va_start(arguments, format);
    util::vsnprintfCopy(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// Every printf of the agent's texts goes through the one formatter, also for
// formats past the stack buffer the rewrite uses.
TEST(AprFormatTest, everyTextFormatterReadsSizes) {
    const size_t count = 65;
    EXPECT_EQ("65 of apps", util::formatString("%zu of %s", count, "apps"));
    EXPECT_EQ("65 of apps", viaCopy("%zu of %s", count, "apps"));
    util::String legacy;
    legacy.format("%zu of %s", count, "apps");
    EXPECT_EQ("65 of apps", legacy.toStdString());

    const std::string padding(600, '-');
    const std::string longFormat = padding + "%zu|%s";
    // Built at run time to be longer than the formatter's stack buffer: no literal to check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    EXPECT_EQ(padding + "65|end", util::formatString(longFormat.c_str(), count, "end"));
#pragma GCC diagnostic pop
}

}  // namespace
