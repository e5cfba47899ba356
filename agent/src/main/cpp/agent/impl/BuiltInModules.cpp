/*
 * Creates the modules together, lends them out for registration and deletes them in two steps,
 * with self-monitoring last. File provider and file upload both exist, whatever the mode.
 */
#include "agent/impl/BuiltInModules.h"

#include "agent/module/AgentSuspensionDetection.h"
#include "agent/module/FileProvider.h"
#include "agent/module/FileUpload.h"
#include "agent/module/SelfMonitoring.h"
#include "agent/module/SubAgentRegistry.h"
#include "agent/module/SupportArchiveUpload.h"
#include "agent/module/metrics/SelfMonitoringModule.h"

namespace agent {
namespace impl {

BuiltInModules::BuiltInModules()
    : suspensionDetection_(std::make_unique<module::AgentSuspensionDetection>()),
      selfMonitoring_(std::make_unique<module::SelfMonitoring>()),
      fileProvider_(std::make_unique<module::FileProvider>()),
      fileUpload_(std::make_unique<module::FileUpload>()),
      supportArchiveUpload_(std::make_unique<module::SupportArchiveUpload>()),
      subAgentRegistry_(std::make_unique<module::SubAgentRegistry>()),
      selfMonitoringMetrics_(module::metrics::createSelfMonitoringModule(6, 1)) {}

// Defined here because the header only forward-declares the module types, and unique_ptr needs
// them complete to delete them.
BuiltInModules::~BuiltInModules() = default;

// Returns six of the seven modules as borrowed pointers, which become invalid with the release
// methods.
std::vector<module::Module*> BuiltInModules::inRegistrationOrder(bool ordwinMode) const {
    return {
        suspensionDetection_.get(),  selfMonitoring_.get(),        ordwinMode ? fileProvider_.get() : fileUpload_.get(),
        supportArchiveUpload_.get(), selfMonitoringMetrics_.get(), subAgentRegistry_.get()};
}

util::ISelfMonitoring* BuiltInModules::getSelfMonitoring() const { return selfMonitoring_.get(); }

// Afterwards getSuspensionDetection and getSubAgentRegistry must not be called: they dereference
// pointers that are now null.
void BuiltInModules::releaseAllButSelfMonitoring() {
    selfMonitoringMetrics_.reset();
    subAgentRegistry_.reset();
    supportArchiveUpload_.reset();
    fileProvider_.reset();
    fileUpload_.reset();
    suspensionDetection_.reset();
}

void BuiltInModules::releaseSelfMonitoring() { selfMonitoring_.reset(); }

}  // namespace impl
}  // namespace agent
