// The narrow view of the support-alert history that the scan of the
// memory-dump directory gets: add a name, ask for one. Threads as the history.
#pragma once

#include <string>

namespace agent {
namespace supportalert {

class SupportAlertSetInterface {
public:
    virtual void add(const std::string& name) = 0;
    virtual bool contains(const std::string& name) const = 0;
    virtual ~SupportAlertSetInterface() = default;
};

}  // namespace supportalert
}  // namespace agent
