/*
 * Checks the platform facts that come from the process environment or the machine, and the text
 * kept by setReportedPlatformString. The first test sets the App Service and Lambda variables row
 * by row and reads them back through the detection functions, and the second compares the App
 * Service memory limit with what getconf reports. The last two cover the cutting, clearing and
 * concurrent use of the platform string, which is shared by the whole process and is therefore
 * cleared again at the end of each.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DetectionTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "virtualization/ReportedPlatformString.h"
#include "virtualization/paas/aws/Aws.h"
#include "virtualization/paas/azure/AppService.h"

using namespace virtualization::paas;

TEST(PaasEnvironmentTest, AppServiceAndLambdaFromTheEnvironment) {
    // A null pointer unsets the variable, whereas an empty string sets it to nothing; the first
    // row needs that difference, since an empty site name still counts as App Service.
    struct Case {
        const char* siteName;
        const char* sku;
        const char* computeMode;
        const char* lambdaName;
        const char* lambdaMemory;
        bool appService;
        virtualization::paas::azure::AppServiceSku expectedSku;
        virtualization::paas::azure::AppServiceComputeMode expectedMode;
        bool lambda;
        uint64_t lambdaLimit;
    };
    // SKU and compute mode are matched with case, so "premium" and "shared" are unknown. Lambda
    // needs both its name and its memory variable, yet the limit is read from the memory variable
    // alone, which is why 1024 is reported without a name. Leading digits are enough ("512MB"
    // gives 512), while text without digits, or a number too large for 64 bits, gives 0.
    const Case cases[] = {
        {"", "Premium", "Shared", nullptr, nullptr, true, virtualization::paas::azure::SKU_PREMIUM,
         virtualization::paas::azure::COMPUTE_MODE_SHARED, false, 0},
        {"site", "premium", "Dedicated", nullptr, nullptr, true, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_DEDICATED, false, 0},
        {"site", "Free", nullptr, nullptr, nullptr, true, virtualization::paas::azure::SKU_FREE,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, false, 0},
        {nullptr, "Basic", "shared", nullptr, nullptr, false, virtualization::paas::azure::SKU_BASIC,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, false, 0},
        {nullptr, nullptr, nullptr, "orders", nullptr, false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, false, 0},
        {nullptr, nullptr, nullptr, "orders", "512MB", false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, true, 512},
        {nullptr, nullptr, nullptr, "orders", "abc", false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, true, 0},
        {nullptr, nullptr, nullptr, "orders", "-1", false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, true, 0},
        // A negative size is no limit, not a huge one.
        {nullptr, nullptr, nullptr, "orders", " -5", false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, true, 0},
        {nullptr, nullptr, nullptr, nullptr, "1024", false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, false, 1024},
        {nullptr, nullptr, nullptr, nullptr, "99999999999999999999999", false, virtualization::paas::azure::SKU_UNKNOWN,
         virtualization::paas::azure::COMPUTE_MODE_UNKNOWN, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.siteName ? c.siteName : "-") + "/" + (c.lambdaMemory ? c.lambdaMemory : "-"));
        // These objects hold the variables for one row and end with it, so a value does not reach
        // the next row.
        ScopedVariable site("WEBSITE_SITE_NAME", c.siteName);
        ScopedVariable sku("WEBSITE_SKU", c.sku);
        ScopedVariable mode("WEBSITE_COMPUTE_MODE", c.computeMode);
        // Region is set and host name unset in each row, to show that a set value is passed
        // through and an unset one reads as an empty string.
        ScopedVariable region("REGION_NAME", "West Europe");
        ScopedVariable host("WEBSITE_HOSTNAME", nullptr);
        ScopedVariable lambdaName("AWS_LAMBDA_FUNCTION_NAME", c.lambdaName);
        ScopedVariable lambdaMemory("AWS_LAMBDA_FUNCTION_MEMORY_SIZE", c.lambdaMemory);
        EXPECT_EQ(c.appService, virtualization::paas::azure::isAppService());
        const virtualization::paas::azure::AppServiceData data =
            virtualization::paas::azure::getAppServiceData(nullptr);
        EXPECT_EQ(c.siteName ? c.siteName : "", data.siteName);
        EXPECT_EQ("West Europe", data.regionName);
        EXPECT_EQ("", data.hostName);
        EXPECT_EQ(c.expectedSku, data.sku);
        EXPECT_EQ(c.expectedMode, data.computeMode);
        EXPECT_EQ(c.lambda, aws::isAwsLambda());
        EXPECT_EQ(c.lambdaLimit, aws::getLambdaMemoryLimit());
    }
}

TEST(PaasEnvironmentTest, AppServiceMemoryLimitIsThePhysicalMemory) {
    const testsupport::ChildResult pages = testsupport::runShell("getconf _PHYS_PAGES");
    const testsupport::ChildResult size = testsupport::runShell("getconf PAGESIZE");
    ASSERT_EQ(0, pages.exitCode);
    ASSERT_EQ(0, size.exitCode);
    // Pages times page size gives bytes, and the shift cuts them to whole MB: 2097152 pages of
    // 4096 bytes are 8192. stoull stops at the newline that getconf prints.
    EXPECT_EQ((std::stoull(pages.output) * std::stoull(size.output)) >> 20,
              virtualization::paas::azure::getAppServiceMemoryLimit(nullptr));
}

TEST(PaasEnvironmentTest, PlatformStringIsCutAndCleared) {
    using virtualization::getReportedPlatformString;
    using virtualization::setReportedPlatformString;
    setReportedPlatformString("");
    EXPECT_FALSE(getReportedPlatformString().has_value());
    // Longer than the 1209 characters that are kept, so the tail has to be dropped.
    const std::string longText(1500, 'a');
    setReportedPlatformString(longText.c_str());
    EXPECT_EQ(longText.substr(0, 1209), getReportedPlatformString().value());
    // A shorter text after the long one shows that nothing of the old content remains behind it.
    setReportedPlatformString("arn:aws:lambda:eu-west-1:123456789012:function:orders");
    EXPECT_EQ("arn:aws:lambda:eu-west-1:123456789012:function:orders", getReportedPlatformString().value());
    setReportedPlatformString("");
    EXPECT_FALSE(getReportedPlatformString().has_value());
}

TEST(PaasEnvironmentTest, PlatformStringIsNeverTorn) {
    // Each writer sets texts of one repeated letter and length; a reader must
    // only ever see such a text whole.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    // Threads 0 to 3 write and 4 to 7 read. Writers with an even number use 1209 characters, the
    // longest text kept uncut, and the others 300, so a mixture shows in the length or in the
    // letters.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &torn] {
            const std::string text(t % 2 == 0 ? 1209 : 300, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i) {
                if (t < 4) {
                    virtualization::setReportedPlatformString(text.c_str());
                } else if (auto seen = virtualization::getReportedPlatformString()) {
                    const char letter = seen->front();
                    // The letter alone tells which length belongs to it: 'c' is 2 after 'a', an
                    // even distance, so 1209.
                    const std::size_t length = (letter - 'a') % 2 == 0 ? 1209 : 300;
                    if (seen->size() != length || seen->find_first_not_of(letter) != std::string::npos) torn = true;
                }
            }
        });
    }
    // The threads hold a reference to torn, so they must end before it is read and goes out of
    // scope.
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    virtualization::setReportedPlatformString("");
}
