// The service detection part of the UEM configuration ("detectionConfiguration"):
// whether a service is created per host name, and the detection rules in the
// server's order. A plain value, filled by the UEM configuration reader and
// copied by its users.
#pragma once

#include <vector>

#include "agent/configuration/ServiceDetectionRule.h"

class JSONValue;

namespace agent {
namespace configuration {

struct ServiceDetectionConfiguration {
    bool createPerHostname = false;
    std::vector<ServiceDetectionRule> detectionRules;
};

// Resets target, then fills it from the member "detectionConfiguration" of
// uemConfiguration (the top level of the UEM configuration text). Rules that
// lack a string "targetServicePattern", a "filterConfig" object, a string
// "domain" or a known "domainMatch" are dropped.
void readServiceDetectionConfiguration(ServiceDetectionConfiguration& target, const JSONValue* uemConfiguration);

}  // namespace configuration
}  // namespace agent
