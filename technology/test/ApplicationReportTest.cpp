/*
 * Checks how a chosen application is turned into report fields, and how pattern kinds and targets
 * map to the numbers of the protocol. A recording proxy keeps each written field as text of the
 * form group/field=value, and the tests compare the complete list, so order and omissions count as
 * much as values. The reason of the detection decides which fields follow the name, and a default
 * application writes nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingReportProxy.h"
#include "uem/AppDetectionInfo.h"
#include "uem/ApplicationReport.h"
#include "uem/UemApplication.h"

namespace {

using uem::AppDetectionInfo;

// Clears isDefault explicitly, because a default application would produce an empty report
// whatever its reason.
uem::UemApplication application(const std::string& id, std::int32_t reason) {
    uem::UemApplication chosen;
    chosen.applicationId = id;
    chosen.isDefault = false;
    chosen.detection.reason = reason;
    return chosen;
}

TEST(ApplicationReportTest, ReportsTheApplicationAndWhyItWasChosen) {
    struct Case {
        const char* name;
        uem::UemApplication chosen;
        std::vector<std::string> fields;
    };
    // Only a name taken from the host is lower-cased in field 34/0; the host in 34/6 keeps its
    // spelling. The domain rule below has the same name and reports it unchanged.
    uem::UemApplication byHost = application("Shop.Example", AppDetectionInfo::FROM_HOST);
    byHost.detection.host = "Shop.Example";
    byHost.detection.port = 8080;
    uem::UemApplication byDomainRule = application("Shop.Example", AppDetectionInfo::URL_PATTERN);
    // Kind 5 has match type 0, so 34/3 says nothing specific and the extended type 4 in 34/8
    // identifies the rule. Target 2 goes to 34/9 and the true flag to 34/4 as 1.
    byDomainRule.detection.matchedPattern.set("example", 5, true, 2);
    byDomainRule.detection.detectionHeader = "X-Host";
    uem::UemApplication byStartsRule = application("Blog", AppDetectionInfo::URL_PATTERN);
    byStartsRule.detection.matchedPattern.set("/blog", 1, false, 1);
    byStartsRule.detection.port = 0;
    uem::UemApplication defaultApplication = application("default", AppDetectionInfo::NOTHING_MATCHED);
    defaultApplication.isDefault = true;
    const std::vector<Case> cases = {
        {"detected from the host: the name lower-cased",
         byHost,
         {"34/0=\"shop.example\"", "34/1=1", "34/6=\"Shop.Example\"", "34/7=8080"}},
        {"a domain rule: no MATCH_TYPE of its own",
         byDomainRule,
         {"34/0=\"Shop.Example\"", "34/1=2", "34/5=\"X-Host\"", "34/2=\"example\"", "34/3=0", "34/8=4", "34/9=2",
          "34/4=1"}},
        {"a starts-with rule keeps the name's case",
         byStartsRule,
         {"34/0=\"Blog\"", "34/1=2", "34/2=\"/blog\"", "34/3=3", "34/8=2", "34/9=1", "34/4=0"}},
        {"mobile cookie", application("App", AppDetectionInfo::MOBILE_ADK_COOKIE), {"34/0=\"App\"", "34/1=3"}},
        {"named by the request", application("New", AppDetectionInfo::NAMED_BY_REQUEST), {"34/0=\"New\"", "34/1=6"}},
        {"an unknown reason reads as none", application("X", 9), {"34/0=\"X\"", "34/1=0"}},
        {"the default application reports nothing", defaultApplication, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A new proxy for each row, since fields accumulate in it.
        technologytest::RecordingReportProxy proxy;
        uem::writeApplicationReport(proxy, item.chosen);
        EXPECT_EQ(proxy.fields, item.fields);
    }
}

TEST(ApplicationReportTest, PatternKindsAndTargetsMapToTheProtocolsMatchTypes) {
    // kind: MATCH_TYPE, extended match type
    const int expected[][3] = {{0, 0, 0}, {1, 3, 2}, {2, 4, 3}, {3, 2, 1}, {4, 1, 5}, {5, 0, 4}, {6, 0, 0}, {-1, 0, 0}};
    // Kinds outside the known range, here 6 and -1, map to 0 in both functions. Kinds 0 and 5
    // share match type 0 and differ only in the extended type.
    for (const auto& row : expected) {
        EXPECT_EQ(uem::reportedMatchType(row[0]), row[1]) << row[0];
        EXPECT_EQ(uem::reportedMatchTypeEx(row[0]), row[2]) << row[0];
    }
    EXPECT_EQ(uem::reportedMatchTarget(1), 1);
    EXPECT_EQ(uem::reportedMatchTarget(2), 2);
    // Targets other than 1 and 2 fall back to 0.
    EXPECT_EQ(uem::reportedMatchTarget(0), 0);
    EXPECT_EQ(uem::reportedMatchTarget(3), 0);
}

}  // namespace
