// The health check of one request: a synthetic monitor, recognised by a
// health-check user agent, learns from the response headers "x-qvHealthCheck"
// and "x-qvAgentId" whether the browser agent went into the page and, if not,
// why. Records the injection statuses the sensor reaches (the first status
// that does not continue ends the record) and turns the last one into a
// failure reason for applications that ask for them. Owned by the request's
// sensor context; the request's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {
class ConditionalLog;
class RequestContext;
}  // namespace ws
}  // namespace technology

namespace uem {

class InjectionStatusTable;

class HealthCheck {
public:
    // Keeps the request's debug log and the status table (neither owned);
    // a request of a health-check user agent enables the check.
    // Requires: request and statusTable are not null.
    void start(technology::ws::RequestContext* request, const InjectionStatusTable* statusTable);
    void reset();

    void setStatus(const std::string& status);
    const std::string& getStatus() const { return status_; }
    // The failure-reason number of the status, when reporting is on.
    [[nodiscard]] bool getFailureReason(std::int32_t& reason) const;
    // Writes "x-qvHealthCheck" (unless the application's own value stands)
    // and "x-qvAgentId"; true when "x-qvHealthCheck" was written.
    [[nodiscard]] bool writeHeaders(technology::ws::RequestContext& request, std::int32_t agentId);
    // Ends the check; the last status stays.
    void clear();

    void setReportingEnabled(bool enabled) { reportingEnabled_ = enabled; }
    bool isReportingEnabled() const { return reportingEnabled_; }
    // A request of the health-check client.
    bool isEnabled() const { return enabled_; }
    bool isFinal() const { return finalStatus_; }
    void setInjectorCreated(bool created) { injectorCreated_ = created; }
    bool isInjectorCreated() const { return injectorCreated_; }

private:
    bool enabled_ = false;
    bool reportingEnabled_ = false;
    bool finalStatus_ = false;
    std::string status_;
    bool injectorCreated_ = false;
    technology::ws::ConditionalLog* log_ = nullptr;
    const InjectionStatusTable* statusTable_ = nullptr;
};

}  // namespace uem
