// The modules every agent has: suspension detection, self-monitoring, the
// file provider or the file upload, support archive upload, self-monitoring
// metrics and the sub-agent registry. Owned by the agent's private state and
// registered by the agent's constructor; the getters serve any thread.
#pragma once

#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

namespace util {
class ISelfMonitoring;
}

namespace agent {

namespace module {
class AgentSuspensionDetection;
class FileUpload;
class Module;
class SelfMonitoring;
class SubAgentRegistry;
}  // namespace module

namespace impl {

class BuiltInModules : private boost::noncopyable {
public:
    BuiltInModules();
    ~BuiltInModules();

    // In registration order (the file provider in the classic-product mode,
    // else the file upload).
    std::vector<module::Module*> inRegistrationOrder(bool ordwinMode) const;
    module::AgentSuspensionDetection& getSuspensionDetection() const { return *suspensionDetection_; }
    // Null once released.
    util::ISelfMonitoring* getSelfMonitoring() const;
    module::FileUpload* getFileUpload() const { return fileUpload_.get(); }
    module::SubAgentRegistry& getSubAgentRegistry() const { return *subAgentRegistry_; }

    // Tear-down steps the private state's destructor orders among its others.
    // Deletes every module but the self-monitoring one, which the dispatcher
    // and the string cache feed until they go.
    void releaseAllButSelfMonitoring();
    void releaseSelfMonitoring();

private:
    std::unique_ptr<module::AgentSuspensionDetection> suspensionDetection_;
    std::unique_ptr<module::SelfMonitoring> selfMonitoring_;
    std::unique_ptr<module::Module> fileProvider_;
    std::unique_ptr<module::FileUpload> fileUpload_;
    std::unique_ptr<module::Module> supportArchiveUpload_;
    std::unique_ptr<module::SubAgentRegistry> subAgentRegistry_;
    std::unique_ptr<module::Module> selfMonitoringMetrics_;
};

}  // namespace impl
}  // namespace agent
