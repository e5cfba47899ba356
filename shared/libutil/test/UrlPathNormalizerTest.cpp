#include <gtest/gtest.h>

#include <string>

#include "util/UrlPathNormalizer.h"

namespace {

std::string normalizeUrlPath(const std::string& input, bool stopAtQuery = true) {
    std::string output;
    util::normalizeUrlPath(input, output, stopAtQuery);
    return output;
}

}  // namespace

TEST(UrlPathNormalizerTest, examples) {
    const std::pair<const char*, const char*> cases[] = {
        {"/api/users/192.168.0.12/status", "/api/users/[IPv4]/status"},
        {"/item/abcdefab-cdef-abcd-efab-cdefabcdefab/view", "/item/[UUID]/view"},
        {"/item/ABCDEFAB-CDEF-ABCD-EFAB-CDEFABCDEFAB", "/item/[UUID]"},
        {"/item/abcdefab-cdef-abcd-efab-cdefabcdefa", "/item/abcdefab-cdef-abcd-efab-cdefabcdefa"},
        {"/host/[2001:db8::1]/x", "/host/[IPv6]/x"},
        {"/shop;jsessionid=ABC123?cart=1", "/shop"},
        {"/shop;JSESSIONID=x", "/shop"},
        {"/a/b?x=1", "/a/b"},
        {"10.0.0.1234", "10.0.0.1234"},
        {"1.2.3", "1.2.3"},
        {"1.2.3.4.5", "1.[IPv4]"},
        {"999.1.1.1", "[IPv4]"},
        {"/v1.2.3.4/x", "/v[IPv4]/x"},
        {"[1:2:3:4:5:6:7:8]", "[IPv6]"},
        {"[::]", "[IPv6]"},
        {"[::ffff:1.2.3.4]", "[IPv6]"},
        {"[1:2:3:4:5:6:1.2.3.4]", "[IPv6]"},
        {"[1:2]", "[1:2]"},
        {"[12345::1]", "[12345::1]"},
        {"[]", "[]"},
        {"[::1", "[::1"},
        {"[1:2:3:4:5:6:7:8:9]", "[1:2:3:4:5:6:7:8:9]"},
        {"[1::2::3]", "[1::2::3]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, normalizeUrlPath(c.first)) << c.first;
}

TEST(UrlPathNormalizerTest, queryKeptWhenAsked) {
    EXPECT_EQ("/a;x?ip=[IPv4]&id=[UUID]",
              normalizeUrlPath("/a;x?ip=10.1.2.3&id=abcdefab-cdef-abcd-efab-cdefabcdefab", false));
    EXPECT_EQ("/shop?cart=1", normalizeUrlPath("/shop;jsessionid=ABC123?cart=1", false));
    EXPECT_EQ("/shop", normalizeUrlPath("/shop;jsessionid=ABC123", false));
}

TEST(UrlPathNormalizerTest, existingContentStaysInFront) {
    std::string output = "GET ";
    util::normalizeUrlPath("/x/1.1.1.1", output, true);
    EXPECT_EQ("GET /x/[IPv4]", output);
}
