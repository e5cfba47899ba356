/*
 * Writes which application was selected, and why, as numbered fields of one attachment. The name,
 * reason and detection data come first; the fields of the matched rule follow only if a URL
 * pattern made the choice. The reportedMatch functions translate a pattern's kind and target into
 * the reported numbers and map unknown values to 0.
 */
#include "uem/ApplicationReport.h"

#include <memory>
#include <string>

#include "correlation/AttachmentVisitor.h"
#include "uem/AppDetectionInfo.h"
#include "uem/UemApplication.h"
#include "uem/UemReportProxy.h"
#include "util/UrlPattern.h"

namespace uem {

namespace {

// These numbers go to the visitor as they are, so renumbering an entry would move its value to
// another field.
enum Field : std::int32_t {
    NAME = 0,
    CHOICE_REASON = 1,
    RULE_PATTERN = 2,
    RULE_MATCH_TYPE = 3,
    RULE_IGNORE_CASE = 4,
    DETECTION_HEADER = 5,
    DETECTION_HOST = 6,
    DETECTION_PORT = 7,
    RULE_MATCH_TYPE_EX = 8,
    RULE_MATCH_TARGET = 9,
};

// Per util::UrlPattern kind (index): MATCH_TYPE and the extended match type.
struct MatchTypes {
    std::int32_t matchType;
    std::int32_t matchTypeEx;
};
// Indexed by pattern kind, so the order of the rows must follow util::UrlPattern's numbering: kind
// 4, equals, is row 4 and reports 1 and 5.
const MatchTypes MATCH_TYPES[] = {
    {0, 0},  // no kind
    {3, 2},  // starts with: MATCH_STARTS
    {4, 3},  // ends with: MATCH_ENDS
    {2, 1},  // contains: MATCH_CONTAINS
    {1, 5},  // equals: MATCH_EQUALS
    {0, 4},  // within domain: no MATCH_TYPE of its own
};

// With six rows, kinds 1 to 5 select their own; a negative kind or 6 and above falls back to row 0
// instead of reading past the table.
const MatchTypes& matchTypes(int patternKind) {
    const int count = static_cast<int>(sizeof(MATCH_TYPES) / sizeof(MATCH_TYPES[0]));
    return MATCH_TYPES[patternKind > 0 && patternKind < count ? patternKind : 0];
}

// Changes only the bytes A to Z, independent of the locale, so multi-byte UTF-8 characters stay
// intact.
void lowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

std::int32_t reportedMatchType(int patternKind) { return matchTypes(patternKind).matchType; }

std::int32_t reportedMatchTypeEx(int patternKind) { return matchTypes(patternKind).matchTypeEx; }

std::int32_t reportedMatchTarget(int patternTarget) {
    return patternTarget == util::UrlPattern::TARGET_URL || patternTarget == util::UrlPattern::TARGET_DOMAIN
               ? patternTarget
               : 0;
}

void writeApplicationReport(UemReportProxy& proxy, const UemApplication& application) {
    // Returns before a visitor is created, so the default application leaves no attachment at all.
    if (application.isDefault) return;
    const AppDetectionInfo& detection = application.detection;
    std::string name = application.applicationId;
    // Host names do not depend on case: "Shop.Example" is reported as "shop.example". Names chosen
    // for other reasons keep theirs.
    if (detection.reason == AppDetectionInfo::FROM_HOST) lowerAscii(name);
    const std::unique_ptr<correlation::AttachmentVisitor> visitor =
        proxy.createAttachmentVisitor(APPLICATION_ATTACHMENT);
    visitor->setString(NAME, name);
    // Reasons outside 1 to 6 are reported as 0, the value of NOTHING_MATCHED.
    visitor->setInt(CHOICE_REASON, detection.reason >= 1 && detection.reason <= 6 ? detection.reason : 0);
    if (!detection.detectionHeader.empty()) visitor->setString(DETECTION_HEADER, detection.detectionHeader);
    if (!detection.host.empty()) visitor->setString(DETECTION_HOST, detection.host);
    visitor->setPositiveInt(DETECTION_PORT, detection.port);
    // For the other reasons matchedPattern is not the cause of the choice, so its fields are left
    // out.
    if (detection.reason != AppDetectionInfo::URL_PATTERN) return;
    const util::UrlPattern& rule = detection.matchedPattern;
    visitor->setString(RULE_PATTERN, rule.getPattern());
    visitor->setInt(RULE_MATCH_TYPE, reportedMatchType(rule.getKind()));
    visitor->setInt(RULE_MATCH_TYPE_EX, reportedMatchTypeEx(rule.getKind()));
    visitor->setInt(RULE_MATCH_TARGET, reportedMatchTarget(rule.getTarget()));
    visitor->setInt(RULE_IGNORE_CASE, rule.isIgnoreCase() ? 1 : 0);
}

}  // namespace uem
