// The bandwidth test images, asked through the sensor: which step and browser
// get which image, what `file` makes of each, the two headers byte for byte,
// and the 404 answers for bad steps and applications without the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BeaconRun.h"
#include "TestRequestContext.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "uem/BandwidthSpecialRequest.h"

namespace {

using technology::ws::config::WebserverConfiguration;
using technologytest::TestRequestContext;
using uem::BandwidthSpecialRequest;

// The default application "shop" with the given feature hash.
struct BandwidthRun : technologytest::SpecialRun {
    // The hash has to be in the configuration before configure() is called. In the cases below a
    // lower-case "b" in it is what switches the test images on.
    BandwidthRun(const std::string& query, const char* featureHash)
        : SpecialRun("GET", "http://shop.example/corvaLineMonitor?" + query) {
        config.uemSensorConfig.defaultUemApplication.featureHash.get() = featureHash;
        configure();
    }
    std::string header(const char* name) const { return TestRequestContext::valueOf(request.responseHeaders, name); }
};

// Needs the "file" tool on the machine; -b leaves the path out of its answer. The path stands in
// single quotes, so it must not contain one. The scratch directory lives until the output has been
// taken.
std::string describe(const std::string& image) {
    testsupport::ScratchDirectory directory("kestrova-bandwidth");
    return testsupport::runShell("file -b '" + directory.write("image", image) + "'").output;
}

TEST(BandwidthSpecialRequestTest, StepsAndBrowsersGetTheirImages) {
    struct Case {
        const char* query;
        // A BMP has 66 bytes before its data and a GIF has 34 plus a final byte. Step 1 carries 3
        // * 1024 = 3072 data bytes, giving 3138 or 3107; step 0 carries none, which leaves 35.
        std::size_t size;
        const char* contentType;
        const char* file;
    };
    const char* bmp = "PC bitmap, Windows 3.x format, ";
    const std::vector<Case> cases = {
        {"bwstate=0", 35, "image/gif", "GIF image data, version 89a, 1 x 1024"},
        {"bwstate=1", 3107, "image/gif", "GIF image data, version 89a, 3 x 1024"},
        {"bwstate=1&ie=8", 3138, "image/bmp", "3 x 1024 x 1"},
        {"bwstate=1&ie=10", 3107, "image/gif", "GIF image data, version 89a, 3 x 1024"},
        {"bwstate=1&ie=x", 3107, "image/gif", "GIF image data, version 89a, 3 x 1024"},
        // An old browser gets a BMP only for step 1.
        {"bwstate=0&ie=6", 35, "image/gif", "GIF image data, version 89a, 1 x 1024"},
        {"bwstate=2", 10306, "image/bmp", "10 x 1024 x 1"},
        {"bwstate=2&ie=11", 10306, "image/bmp", "10 x 1024 x 1"},
        {"bwstate=%2B3", 30786, "image/bmp", "30 x 1024 x 1"},
        {"bwstate=6", 1024066, "image/bmp", "1000 x 1024 x 1"},
        // Only the first "bwstate" counts.
        {"bwstate=6&bwstate=9", 1024066, "image/bmp", "1000 x 1024 x 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        BandwidthRun run(c.query, "ab");
        // The next line dereferences the special request, so the test must stop here if there is
        // none.
        ASSERT_TRUE(run.sensor.isSpecialRequest());
        ASSERT_STREQ(run.sensor.getSpecialRequest()->getName(), "Bandwidth");
        EXPECT_FALSE(run.sensor.getBodyRequirements().postBodyNeeded);
        ASSERT_TRUE(run.sensor.handleSpecialWebRequest());
        EXPECT_EQ(run.request.responseStatus, 200);
        EXPECT_EQ(run.request.responseBody.size(), c.size);
        EXPECT_EQ(run.header("Content-Type"), c.contentType);
        EXPECT_EQ(run.header("Cache-Control"), "no-cache");
        // The content type becomes a std::string because comparing two char pointers would compare
        // addresses. Just the start of the description is compared, since the tool adds more
        // details and a line end.
        const std::string expected = std::string(c.contentType) == "image/bmp" ? bmp + std::string(c.file) : c.file;
        EXPECT_EQ(describe(run.request.responseBody).compare(0, expected.size(), expected), 0)
            << describe(run.request.responseBody);
        EXPECT_TRUE(run.request.setCookies.empty());
    }
}

TEST(BandwidthSpecialRequestTest, BadStepsAndApplicationsWithoutTheTestGetNotFound) {
    struct Case {
        const char* query;
        const char* featureHash;
    };
    // The number must be whole and from 0 to 6. 4294967297 is 2^32 + 1 and would pass as step 1 if
    // it were cut to 32 bits. "aB" shows that case counts in the feature hash.
    const std::vector<Case> cases = {
        {"bwstate=7", "ab"}, {"bwstate=-1", "ab"},  {"bwstate=x", "ab"},          {"bwstate", "ab"},
        {"bwstate=", "ab"},  {"bwstate=1.5", "ab"}, {"bwstate=4294967297", "ab"}, {"bwstateX=1", "ab"},
        {"bwstate=1", "aB"}, {"bwstate=0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + std::string(" with ") + c.featureHash);
        BandwidthRun run(c.query, c.featureHash);
        // A bad step still counts as a special request, so the sensor answers it with 404 itself.
        ASSERT_TRUE(run.sensor.isSpecialRequest());
        ASSERT_TRUE(run.sensor.handleSpecialWebRequest());
        EXPECT_EQ(run.request.responseStatus, 404);
        EXPECT_EQ(run.request.responseBody, "FL(test)");
        EXPECT_EQ(run.header("Cache-Control"), "<absent>");
        EXPECT_EQ(run.header("Content-Type"), "<absent>");
    }
}

// Gives lower-case digits without blanks, so the expected text must be lower case too. The cast
// keeps bytes above 7f from becoming negative indexes.
std::string bandwidthHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 0x0f];
    }
    return text;
}

// Hexadecimal written in groups, one per field.
std::string packed(std::string grouped) {
    // remove only moves the kept characters forward and returns their new end; erase then cuts off
    // the rest.
    grouped.erase(std::remove(grouped.begin(), grouped.end(), ' '), grouped.end());
    return grouped;
}

TEST(BandwidthSpecialRequestTest, HeadersAreByteExactAndTheRestIsZero) {
    // Numbers in both headers have their low byte first: 420c0000 is 0x0c42, the total of 3138
    // bytes, and 0004 in the GIF is 1024.
    const std::string bmp = BandwidthSpecialRequest::buildBmp(3, 3, 1024);
    ASSERT_EQ(bmp.size(), 3138u);
    // BM, length, reserved, data offset 62; information header of 40 bytes:
    // 3 x 1024, 1 plane, 1 bit, no compression, image size 4, 3780 pixels
    // per metre both ways, 2 colours; black, white; 4 zero bytes.
    EXPECT_EQ(bandwidthHex(bmp.substr(0, 66)),
              packed("424d 420c0000 00000000 3e000000 28000000 03000000 00040000 0100 0100 00000000 04000000 "
                     "c40e0000 c40e0000 02000000 00000000 00000000 ffffff00 00000000"));
    EXPECT_EQ(bmp.find_first_not_of('\0', 66), std::string::npos);

    const std::string gif = BandwidthSpecialRequest::buildGif(3, 3, 1024);
    ASSERT_EQ(gif.size(), 3107u);
    // GIF89a, 3 x 1024, a global table of two colours (black, white), an
    // image separator, the image at 0,0 of 3 x 1024, and one data sub-block.
    EXPECT_EQ(bandwidthHex(gif.substr(0, 34)),
              packed("474946383961 0300 0004 f0 00 00 000000 ffffff 2c 0000 0000 0300 0004 28 02 02 4401 00"));
    // The first byte that is not zero after the header must be the last one, which closes the GIF.
    EXPECT_EQ(gif.find_first_not_of('\0', 34), gif.size() - 1);
    EXPECT_EQ(gif.back(), 0x3b);
}

TEST(BandwidthSpecialRequestTest, TheImageSentIsLoggedWhenRumDebuggingIsOn) {
    BandwidthRun run("bwstate=5", "b");
    // The category is added before the request is handled, so that the line is collected.
    run.request.getDebugLog().addCategory(0);
    ASSERT_TRUE(run.sensor.handleSpecialWebRequest());
    // The body is 66 header bytes plus 300 * 1024 = 307200, while the logged number counts the
    // data alone. The text searched for must match the logged spelling letter for letter.
    EXPECT_EQ(run.request.responseBody.size(), 307266u);
    const std::string lines = run.request.getDebugLog().getCollectedText();
    EXPECT_NE(lines.find("Sending bandwith test image #5: 307200 bytes"), std::string::npos) << lines;
}

}  // namespace
