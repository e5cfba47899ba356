/*
 * Holds the injection statuses in one static list and splits it, on construction, into a set of
 * continuing names and a map of failure reasons. The two properties are independent: OK continues
 * without a number, DO_NOT_TRACK continues with 9, and NO_HTML ends the check with 2.
 */
#include "uem/InjectionStatusTable.h"

namespace uem {

namespace {

// Marks a row without a failure reason; such a row never enters the map, so -1 cannot serve as a
// real reason.
const std::int32_t NO_NUMBER = -1;

struct StatusRow {
    const char* name;
    std::int32_t failureReason;
    bool continuing;
};

// A new status needs a row here: an unknown name counts as not continuing, which ends a health
// check, and it has no failure reason. Names must be unique, as a repeated one would take the
// number of its last numbered row and continue if either row does.
const StatusRow statusRows[] = {
    {"OK", NO_NUMBER, true},
    {"TAGGING_STARTED", NO_NUMBER, true},
    {"INJECTION_TRESHOLD", 1, false},
    {"NO_CHUNKED_INJECTION", 1, false},
    {"OK_BUT_BLOCKED_BY_TAG", 1, false},
    {"SPECIAL_WEB_REQUEST", 1, false},
    {"CAPTURING_OFF", 1, false},
    {"CAPTURING_OFF_APP_CONF", 1, false},
    {"CAPTURING_OFF_SENSOR_CONF", 1, false},
    {"INJECTION_OFF", 1, false},
    {"INVALID_HTML", 1, false},
    {"NO_CONTENT_TYPE", 2, false},
    {"INVALID_MIME_TYPE", 2, false},
    {"NO_HTML", 2, false},
    {"INVALID_ENCODING", 3, false},
    {"UEM_NOT_ACTIVE", 4, false},
    {"OK_IPRANGE", 6, true},
    {"OK_BUT_BROWSER_RESTRICTION", 7, true},
    {"OK_BUT_URL_RESTRICTION", 8, true},
    {"DO_NOT_TRACK", 9, true},
    {"OK_BUT_INJECTION_MANUAL", 10, false},
    {"INJECTION_PREVENTED_BY_HEADER", 13, false},
    {"OK_BUT_PERCENTAGE", 15, true},
    {"OK_BUT_USER_AGENT_PREVENTING_INJECTION", 16, true},
    {"JS_AGENT_MISSING", 17, false},
    {"ALREADY_INJECTED_HEADER_FOUND", 19, true},
};

}  // namespace

InjectionStatusTable::InjectionStatusTable() {
    for (const StatusRow& row : statusRows) {
        if (row.continuing) continuing_.insert(row.name);
        if (row.failureReason != NO_NUMBER) failureReasons_[row.name] = row.failureReason;
    }
}

bool InjectionStatusTable::getFailureReason(const std::string& status, std::int32_t& reason) const {
    const auto found = failureReasons_.find(status);
    if (found == failureReasons_.end()) return false;
    reason = found->second;
    return true;
}

}  // namespace uem
