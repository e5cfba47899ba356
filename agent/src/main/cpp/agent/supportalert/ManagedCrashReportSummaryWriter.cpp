/*
 * Writes the crash summary as "key: value" lines in a fixed order, from texts taken over at
 * construction. The alert type decides whether an assembly line, an unknown-type line or neither
 * follows the class name, and the stack comes last, only when there is one.
 */
#include "agent/supportalert/ManagedCrashReportSummaryWriter.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace agent {
namespace supportalert {

ManagedCrashReportSummaryWriter::ManagedCrashReportSummaryWriter(std::string crashType, std::string className,
                                                                 std::string assemblyName, std::string exceptionMessage,
                                                                 std::string exceptionStack,
                                                                 std::int32_t supportAlertType)
    : crashType_(std::move(crashType)),
      className_(std::move(className)),
      assemblyName_(std::move(assemblyName)),
      exceptionMessage_(std::move(exceptionMessage)),
      exceptionStack_(std::move(exceptionStack)),
      supportAlertType_(supportAlertType) {}

void ManagedCrashReportSummaryWriter::write(std::ostream& out) {
    out << "crashType: " << crashType_ << std::endl;
    out << "className: " << className_ << std::endl;
    if (supportAlertType_ == 1) {
        out << "assemblyName: " << assemblyName_ << std::endl;
    } else if (supportAlertType_ < 0 || supportAlertType_ > 3) {
        out << "SupportAlert Type: Unknown" << std::endl;
    }
    std::string message = exceptionMessage_;
    // Works on a copy, since the member is const. Each line feed becomes one backslash, so a
    // message of two lines "a" and "b" is written as "a\b" and stays on its line.
    std::replace(message.begin(), message.end(), '\n', '\\');
    out << "exceptionMessage: " << message << std::endl;
    if (!exceptionStack_.empty()) {
        out << "exceptionStack: " << std::endl;
        out << exceptionStack_;
    }
}

}  // namespace supportalert
}  // namespace agent
