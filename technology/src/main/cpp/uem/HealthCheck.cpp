#include "uem/HealthCheck.h"

#include "uem/InjectionStatusTable.h"

namespace uem {

void HealthCheck::start(technology::ws::RequestContext*, const InjectionStatusTable* statusTable) {
    statusTable_ = statusTable;
}

void HealthCheck::reset() { *this = HealthCheck(); }

void HealthCheck::setStatus(const std::string& status) {
    if (status_.empty()) status_ = status;
}

bool HealthCheck::getFailureReason(std::int32_t& reason) const {
    return statusTable_ != nullptr && !status_.empty() && statusTable_->getFailureReason(status_, reason);
}

}  // namespace uem
