// The injection status names of real-user monitoring: why a request gets no
// browser agent, with the failure-reason number that the health check hands
// to the sensor, and whether the status lets a health check go on. Built
// once, never changed; any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace uem {

class InjectionStatusTable {
public:
    InjectionStatusTable();

    // Names compare exactly ("ok" is not "OK").
    bool isContinuing(const std::string& status) const { return continuing_.count(status) != 0; }
    // False (reason unchanged) for a status without a number.
    bool getFailureReason(const std::string& status, std::int32_t& reason) const;

private:
    std::set<std::string> continuing_;
    std::map<std::string, std::int32_t> failureReasons_;
};

}  // namespace uem
