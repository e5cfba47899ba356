/*
 * Rethrows the exception being handled to sort it by type, then writes one warning line, with the
 * exception's text where it has one.
 */
#include "agent/communication/LogUnexpectedException.h"

#include <exception>
#include <string>

#include "util/ExceptionText.h"
#include "util/Log.h"

namespace agent {
namespace communication {

void logUnexpectedException(util::Log* log, const char* context) noexcept {
    // A bare throw with no active exception would end the process through std::terminate, so that
    // case returns first.
    if (log == nullptr || !log->isEnabled(util::Log::LOG_WARNING) || !std::current_exception()) return;
    const char* name = context != nullptr ? context : "";
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            log->logf(util::Log::LOG_WARNING, "Unexpected exception %s: %s", name,
                      util::getExceptionText(error).c_str());
        } catch (...) {
            log->logf(util::Log::LOG_WARNING, "Unexpected non-standard exception %s", name);
        }
    } catch (...) {
        // the log itself failed; the host goes on without the line
    }
}

}  // namespace communication
}  // namespace agent
