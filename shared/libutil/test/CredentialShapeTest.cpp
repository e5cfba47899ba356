#include <gtest/gtest.h>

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
    {"mongodb+srv", false, false},       {"communication", false, false},   {"http://localhost:8080/x", false, false},
    // Shell references: no secret in themselves.
    {"$GITHUB_TOKEN", false, true},      {"${GITHUB_TOKEN:-x}", false, true}, {"$(gh auth token)", false, true},
    {"\"$NPM_TOKEN\"", false, true},     {"${TOKEN}", false, true},
    // Credentials: mixed case, digits, symbols, long words, URLs with user information.
    {"letmein!", true, false},           {"admin:letmein", true, false},    {"hunter22", true, false},
    {"PassWord", true, false},           {"correcthorsebattery", true, false},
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
