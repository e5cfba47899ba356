// The crash summary lines of a crash report's "summary.txt": crash type,
// exception class, the kind's extra line and the exception message on one
// line. Made by CrashReportBuilder::store and owned by that builder.
#pragma once

#include <cstdint>
#include <string>

#include "agent/supportalert/ArtifactSummaryWriter.h"

namespace agent {
namespace supportalert {

class ManagedCrashReportSummaryWriter : public ArtifactSummaryWriter {
public:
    // supportAlertType: 1 has a module (assembly) name; 0, 2 and 3 add no
    // line; any other value is written as unknown.
    ManagedCrashReportSummaryWriter(std::string crashType, std::string className, std::string assemblyName,
                                    std::string exceptionMessage, std::string exceptionStack,
                                    std::int32_t supportAlertType);

    void write(std::ostream& out) override;

private:
    const std::string crashType_;
    const std::string className_;
    const std::string assemblyName_;
    const std::string exceptionMessage_;
    const std::string exceptionStack_;
    const std::int32_t supportAlertType_;
};

}  // namespace supportalert
}  // namespace agent
