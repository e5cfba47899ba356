// The health-check record of one request: the injection status the request
// reached and the failure reason it stands for. For now the record keeps the
// first status it is told and never takes part in a health-check exchange:
// the health-check user agent, its headers and attachment come with the visit
// handling of real-user monitoring. Owned by the request's sensor context;
// the request's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {
class RequestContext;
}
}  // namespace technology

namespace uem {

class InjectionStatusTable;

class HealthCheck {
public:
    // Binds the request and the status table (neither owned).
    void start(technology::ws::RequestContext* request, const InjectionStatusTable* statusTable);
    void reset();

    // Keeps the first status of the request.
    void setStatus(const std::string& status);
    const std::string& getStatus() const { return status_; }
    // The failure-reason number of the status; false when it has none.
    bool getFailureReason(std::int32_t& reason) const;

    void setReportingEnabled(bool enabled) { reportingEnabled_ = enabled; }
    bool isReportingEnabled() const { return reportingEnabled_; }
    // A request of the health-check client; such a request is always injected.
    bool isEnabled() const { return enabled_; }
    // The health-check exchange of this request still runs.
    bool isActive() const { return enabled_ && active_; }
    void setInjecting(bool injecting) { injecting_ = injecting; }
    bool isInjecting() const { return injecting_; }

private:
    const InjectionStatusTable* statusTable_ = nullptr;
    std::string status_;
    bool reportingEnabled_ = false;
    bool enabled_ = false;
    bool active_ = false;
    bool injecting_ = false;
};

}  // namespace uem
