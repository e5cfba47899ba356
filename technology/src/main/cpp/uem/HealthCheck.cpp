/*
 * Records how far the browser agent injection got for one request and reports it in response
 * headers or as a failure reason. Each status replaces the one before until the table calls one
 * not continuing; that one is kept and later ones are ignored. start has to come first: without
 * the table, the first status recorded is already final and yields no failure reason.
 */
#include "uem/HealthCheck.h"

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "uem/InjectionStatusTable.h"
#include "util/Preconditions.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

const char healthCheckHeader[] = "x-qvHealthCheck";
const char agentIdHeader[] = "x-qvAgentId";

// An application's own health-check value stands unless it only says that
// an earlier agent did not inject.
bool keepsApplicationValue(const std::string& value) {
    // OK|5 is kept, while INJECTION_OFF|5 and a value without a bar are overwritten.
    const std::size_t bar = value.find('|');
    if (bar == std::string::npos) return false;
    const std::string status = value.substr(0, bar);
    return status != "INJECTION_OFF" && status != "CAPTURING_OFF" && status != "CAPTURING_OFF_APP_CONF";
}

}  // namespace

void HealthCheck::start(technology::ws::RequestContext* request, const InjectionStatusTable* statusTable) {
    KESTROVA_ASSERT_TEXT(request != NULL, "request != NULL");
    KESTROVA_ASSERT(statusTable != NULL);
    log_ = &request->getDebugLog();
    statusTable_ = statusTable;
    // The log and the table are stored before this return because a request that only has
    // reporting enabled records statuses too. Its status begins empty, not as TAGGING_STARTED.
    if (!request->getUserAgentRule().healthcheck) return;
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "enabling health check for user agent %s",
                      request->getUserAgent().c_str());
    enabled_ = true;
    setStatus("TAGGING_STARTED");
}

// Also drops the log and the table, so start is needed again before the next use.
void HealthCheck::reset() { *this = HealthCheck(); }

void HealthCheck::setStatus(const std::string& status) {
    if (finalStatus_ || (!enabled_ && !reportingEnabled_)) return;
    status_ = status;
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "UEM HEALTH CHECK: status changed to %s", status.c_str());
    if (statusTable_ == nullptr || !statusTable_->isContinuing(status)) finalStatus_ = true;
}

bool HealthCheck::getFailureReason(std::int32_t& reason) const {
    return reportingEnabled_ && statusTable_ != nullptr && statusTable_->getFailureReason(status_, reason);
}

bool HealthCheck::writeHeaders(technology::ws::RequestContext& request, std::int32_t agentId) {
    // Still being at the first status means that nothing else was recorded, which counts as
    // success. After clear this call has no effect and TAGGING_STARTED would be written.
    if (status_ == "TAGGING_STARTED") setStatus("OK");
    const std::string id = std::to_string(agentId);
    std::string existing;
    const bool written = !(request.getResponseHeader(healthCheckHeader, existing) && keepsApplicationValue(existing));
    if (written) request.setResponseHeader(healthCheckHeader, status_ + "|" + id);
    std::string agentIds;
    // Agent ids accumulate over several agents: an existing 5 and the id 7 give 5|7.
    request.setResponseHeader(agentIdHeader,
                              request.getResponseHeader(agentIdHeader, agentIds) ? agentIds + "|" + id : id);
    return written;
}

void HealthCheck::clear() {
    enabled_ = false;
    reportingEnabled_ = false;
}

}  // namespace uem
