// The scan's view over a support-alert manager, which it does not own; made
// for one check on the memory-dump thread.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>

#include "agent/supportalert/ISupportAlertManager.h"
#include "agent/supportalert/SupportAlertSetInterface.h"

namespace agent {
namespace supportalert {

class SupportAlertSet : public SupportAlertSetInterface, private boost::noncopyable {
public:
    explicit SupportAlertSet(ISupportAlertManager& manager) : manager_(manager) {}
    void add(const std::string& name) override { manager_.addArtifact(name); }
    bool contains(const std::string& name) const override { return manager_.containsArtifact(name); }

private:
    ISupportAlertManager& manager_;
};

}  // namespace supportalert
}  // namespace agent
