// Stands in for a built-in module of the agent (suspension detection,
// self-monitoring, file provider, file upload, support archive upload,
// self-monitoring metrics, sub-agent registry) until the module framework
// provides it: a named module whose lifecycle does nothing. Owned by the
// agent's private state.
#pragma once

#include <string>

#include "agent/module/Module.h"

namespace agent {
namespace module {

class BuiltInModuleStandIn : public Module {
public:
    explicit BuiltInModuleStandIn(const std::string& name) : name_(name) {}
    std::string getName() const override { return name_; }
    void initialize(Agent&) override {}

private:
    std::string name_;
};

}  // namespace module
}  // namespace agent
