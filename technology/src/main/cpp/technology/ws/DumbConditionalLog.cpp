/*
 * Forwards lines to the parent log. A call with a category is gated twice, by the process-wide
 * mask and then by whether the parent takes LOG_DEBUG; a call with a numeric level is handed on
 * without a test here. With a null parent the lines are dropped, though isEnabled for a category
 * still answers from the mask alone.
 */
#include "technology/ws/DumbConditionalLog.h"

#include <string>

#include "technology/ws/WebserverDebugFlags.h"
#include "util/FormatString.h"

namespace technology {
namespace ws {

DumbConditionalLog::DumbConditionalLog(util::Log* parent)
    : ConditionalLog(parent != nullptr ? parent->getLevel() : util::Log::LOG_NONE), parent_(parent) {}

void DumbConditionalLog::log(int messageLevel, const char* text) {
    if (parent_ != nullptr) parent_->log(messageLevel, text);
}

void DumbConditionalLog::vlog(int messageLevel, const char* format, va_list arguments) {
    if (parent_ != nullptr) parent_->vlog(messageLevel, format, arguments);
}

bool DumbConditionalLog::isEnabled(DebugCategory category) const {
    return isDebugCategoryOn(static_cast<int>(category));
}

void DumbConditionalLog::log(DebugCategory category, const char* text) {
    if (!isEnabled(category)) return;
    if (parent_ != nullptr && parent_->isEnabled(util::Log::LOG_DEBUG)) parent_->log(util::Log::LOG_DEBUG, text);
}

void DumbConditionalLog::logf(DebugCategory category, const char* format, ...) {
    // Tested before the arguments are touched, so a category that is off costs no formatting.
    if (!isEnabled(category)) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = util::formatStringV(format, arguments);
    va_end(arguments);
    if (parent_ != nullptr && parent_->isEnabled(util::Log::LOG_DEBUG)) {
        parent_->log(util::Log::LOG_DEBUG, text.c_str());
    }
}

}  // namespace ws
}  // namespace technology
