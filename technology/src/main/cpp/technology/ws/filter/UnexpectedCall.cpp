/*
 * Builds and writes the severe message for a fragment operation that its class does not carry out.
 */
#include "technology/ws/filter/UnexpectedCall.h"

#include <string>

#include "util/Log.h"

namespace technology {
namespace ws {
namespace filter {

void logUnexpectedCall(util::Log* log, const char* className, const char* operation) {
    // Checked before the text is joined, so a missing or quieter log costs no string building.
    if (log == nullptr || !log->isEnabled(util::Log::LOG_SEVERE)) return;
    const std::string text = std::string("Unexpected call to ") + className + "::" + operation +
                             " => HTML injection may not work as expected";
    log->log(util::Log::LOG_SEVERE, text.c_str());
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
