/*
 * Checks the lookups of util::CharsetHelper between charset names and code page numbers in both
 * directions, the sizes of its tables, and the code page a separate helper program prints under
 * two locales.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "testsupport/ChildProcess.h"
#include "util/CharsetHelper.h"

namespace {

// Case does not matter, and digits in a name can give the code page directly: "1252x" gives 1252,
// its tail ignored. A name with its own mapping wins over its digits, so "CP1027" gives 5123.
TEST(CharsetHelperTest, NamesToCodePages) {
    const util::CharsetHelper helper;
    const std::vector<std::pair<std::string, apr_int32_t>> known = {
        {"utf-8", 1208},    {"Utf-8", 1208},    {"UTF-8", 1208},     {"ascii", 367},   {"ANSI_X3.4-1968", 367},
        {"ibm-1047", 1047}, {"IBM1047", 1047},  {"cp-1252", 1252},   {"CP1252", 1252}, {"12345", 12345},
        {"1252x", 1252},    {"IBM-273", 273},   {"CP-1141", 1141},   {"roman8", 1051}, {"cp932", 932},
        {"CP1027", 5123},   {"MacRoman", 1275}, {"cp33722c", 33722},
    };
    for (const auto& [name, codepage] : known) EXPECT_EQ(codepage, helper.charset2codepage(name)) << name;
    // Zero, a negative number and one too big for 64 bits are refused. The message carries the
    // name in upper case, as "x" shows.
    const std::vector<std::pair<std::string, std::string>> unknown = {
        {"ISO-8859-1", "ISO-8859-1"},
        {"CP0", "CP0"},
        {"CP", "CP"},
        {"IBM", "IBM"},
        {"-5", "-5"},
        {"x", "X"},
        {"99999999999999999999", "99999999999999999999"},
    };
    for (const auto& [name, upper] : unknown) {
        try {
            helper.charset2codepage(name);
            ADD_FAILURE() << name << " was found";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ("unknown charset: " + upper, std::string(e.what()));
        }
    }
}

TEST(CharsetHelperTest, CodePagesToNamesAndTableSize) {
    const util::CharsetHelper helper;
    // This is no exact inverse: 5348 gives CP1252, which reads back as 1252. Short numbers are
    // padded to three digits, so 7 becomes CP007.
    const std::vector<std::pair<apr_int32_t, std::string>> cases = {
        {5348, "CP1252"}, {1051, "hp-roman8"}, {1209, "UTF-8"},   {7, "CP007"},        {99, "CP099"},
        {4711, "CP4711"}, {12345, "CP12345"},  {367, "US-ASCII"}, {61700, "US-ASCII"}, {5047, "CP951"},
    };
    for (const auto& [codepage, name] : cases) EXPECT_EQ(name, helper.codepage2charset(codepage)) << codepage;
    EXPECT_EQ(130u, helper.charsetCount());
    EXPECT_EQ(199u, helper.codepageCount());
}

// Each locale gets a child process of its own, so this process's locale plays no part.
TEST(CharsetHelperTest, SystemCodePageFollowsTheLocale) {
    const std::string helper = testsupport::helperPath("CharsetHelperHelper");
    EXPECT_EQ("367\n", testsupport::runChild({helper}, {"LC_ALL=C"}).output);
    EXPECT_EQ("1208\n", testsupport::runChild({helper}, {"LC_ALL=C.UTF-8"}).output);
}

}  // namespace
