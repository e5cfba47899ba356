#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/CredentialShape.h"

namespace {

struct ShapeRow {
    const char* value;
    bool credential;  // hidden wherever it stands
    bool shellReference;
};

// clang-format off
const ShapeRow SHAPE_ROWS[] = {
    // Short values, booleans, numbers, schemes, words: hidden only where they stand.
    {"true", false, false},              {"false", false, false},           {"node", false, false},
    {"info", false, false},              {"http", false, false},            {"letmein", false, false},
    {"admin", false, false},             {"Secret1", false, false},         {"disabled", false, false},
    {"postgres", false, false},          {"password", false, false},        {"Password", false, false},
    {"PASSWORD", false, false},          {"localhost", false, false},       {"development", false, false},
    {"changeme", false, false},          {"12345678", false, false},        {"-1234567.5", false, false},
    {"1,000,000", false, false},         {"https://", false, false},        {"postgresql:", false, false},
    {"mongodb+srv", false, false},       {"HTTPS://H/X", false, false},     {"http://localhost:8080/x", false, false},
    // Shell references: no secret in themselves.
    {"$GITHUB_TOKEN", false, true},      {"${GITHUB_TOKEN:-x}", false, true}, {"$(gh auth token)", false, true},
    {"\"$NPM_TOKEN\"", false, true},     {"${TOKEN}", false, true},
    // Credentials: mixed case, digits, symbols, long words, URLs with user information.
    {"letmein!", true, false},           {"admin:letmein", true, false},    {"hunter22", true, false},
    {"PassWord", true, false},           {"correcthorsebattery", true, false}, {"mysecretpassword", true, false},
    {"SUPERSECRETKEY", true, false},     {"Letmeinplease", true, false},    {"communication", true, false},
    // A password that holds "://": its "scheme" of mixed case.
    {"Pw3x://s3cret", true, false},      {"aB://cdefgh", true, false},
    {"dt0c01.ABCDEFGH.0123456789abcdef", true, false},                      {"0x1234567", true, false},
    {"http://u:pw@h", true, false},      {"$abc;def-ghi", true, false},     {"$1abcdefgh", true, false},
    {"${1abc}xyz", true, false},         {"$(Xy)abcd", true, false},        {"s3rv3r;pa]ss", true, false},
};
// clang-format on

}  // namespace

TEST(CredentialShapeTest, table) {
    for (const ShapeRow& row : SHAPE_ROWS) {
        EXPECT_EQ(row.credential, util::secrets::isCredentialShaped(row.value)) << row.value;
        EXPECT_EQ(row.shellReference, util::secrets::isShellReference(row.value)) << row.value;
    }
}

// Words of the lengths settings' values have, up to twelve letters, are no
// credentials: built of syllables, of one case or capitalised, alone or two
// joined by '-', '_' or '.'. A longer run of letters is a passphrase.
TEST(CredentialShapeTest, wordsOfAnyLengthAreNoCredentials) {
    static const char* const SYLLABLES[] = {"in",  "stru", "men", "ta", "tion", "ad",  "mi", "nis", "tra", "tors",
                                            "con", "fig",  "u",   "ra", "ble",  "ser", "vi", "ce",  "log", "ging"};
    static const char* const JOINERS[] = {"-", "_", "."};
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    auto word = [&random](std::size_t length, int form) {
        std::string text;
        while (text.size() < length) text += SYLLABLES[random() % (sizeof SYLLABLES / sizeof *SYLLABLES)];
        text.resize(length);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (form == 1 || (form == 2 && i == 0)) text[i] = static_cast<char>(text[i] - 'a' + 'A');
        }
        return text;
    };
    for (int i = 0; i < 2000; ++i) {
        const int form = static_cast<int>(random() % 3);  // lower, upper, capitalised
        std::string value = word(std::uniform_int_distribution<std::size_t>(8, 12)(random), form);
        if (random() % 3 == 0) {
            value = word(std::uniform_int_distribution<std::size_t>(1, 12)(random), form) + JOINERS[random() % 3] +
                    word(std::uniform_int_distribution<std::size_t>(1, 12)(random), form);
        }
        EXPECT_FALSE(util::secrets::isCredentialShaped(value)) << "seed " << seed << ": " << value;
    }
    for (const char* value : {"development", "credentials", "PRODUCTION", "Application", "read-only", "john.doe",
                              "user_name", "svn+ssh", "git+ssh+https", "instrumented-application"}) {
        EXPECT_FALSE(util::secrets::isCredentialShaped(value)) << value;
    }
    for (const char* value : {"instrumentation", "administrators", "INSTRUMENTATION", "Misconfiguration"}) {
        EXPECT_TRUE(util::secrets::isCredentialShaped(value)) << value;
    }
}

// Strings of eight or more that mix letters with digits or symbols are
// credentials.
TEST(CredentialShapeTest, mixedStringsAreCredentials) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const char OTHERS[] = "0123456789!*@#%^&~-_.+/=";
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    for (int i = 0; i < 2000; ++i) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(8, 48)(random);
        std::string value(1, LETTERS[random() % (sizeof LETTERS - 1)]);
        while (value.size() < length) {
            const bool letter = random() % 2 == 0;
            value += letter ? LETTERS[random() % (sizeof LETTERS - 1)] : OTHERS[random() % (sizeof OTHERS - 1)];
        }
        // A digit somewhere past the first letter: never a word, a name or a number.
        value[1 + random() % (value.size() - 1)] = static_cast<char>('0' + random() % 10);
        EXPECT_TRUE(util::secrets::isCredentialShaped(value)) << "seed " << seed << ": " << value;
    }
}
