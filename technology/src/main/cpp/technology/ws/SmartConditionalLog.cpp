/*
 * Routes each category line of one request either into the request's own text buffer or on to the
 * parent log. The request's own categories are tested before the process-wide mask, so a category
 * in both is collected and not forwarded. Lines given with a message level skip this choice and go
 * straight to the parent, if there is one.
 */
#include "technology/ws/SmartConditionalLog.h"

#include <cinttypes>
#include <cstdio>

#include <apr_time.h>

#include "technology/ws/WebserverDebugFlags.h"
#include "util/FormatString.h"
#include "util/IClockProvider.h"
#include "util/ProcessThreadId.h"

namespace technology {
namespace ws {

SmartConditionalLog::SmartConditionalLog(ConditionalLog* parent, util::IClockProvider* clock)
    : ConditionalLog(parent != nullptr ? parent->getLevel() : util::Log::LOG_NONE), parent_(parent), clock_(clock) {}

void SmartConditionalLog::log(int messageLevel, const char* text) {
    if (parent_ != nullptr) parent_->log(messageLevel, text);
}

void SmartConditionalLog::vlog(int messageLevel, const char* format, va_list arguments) {
    if (parent_ != nullptr) parent_->vlog(messageLevel, format, arguments);
}

bool SmartConditionalLog::isOwnCategory(DebugCategory category) const {
    return categories_.count(static_cast<int>(category)) != 0;
}

bool SmartConditionalLog::isEnabled(DebugCategory category) const {
    return isOwnCategory(category) || isDebugCategoryOn(static_cast<int>(category));
}

void SmartConditionalLog::log(DebugCategory category, const char* text) {
    if (isOwnCategory(category)) {
        collect(text);
    } else if (isDebugCategoryOn(static_cast<int>(category))) {
        passToParent(text);
    }
}

void SmartConditionalLog::logf(DebugCategory category, const char* format, ...) {
    // The destination is decided before formatting, so a line nobody wants costs no formatting and
    // a wanted one is formatted once, whichever way it goes.
    const bool own = isOwnCategory(category);
    if (!own && !isDebugCategoryOn(static_cast<int>(category))) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = util::formatStringV(format, arguments);
    va_end(arguments);
    if (own) {
        collect(text.c_str());
    } else {
        passToParent(text.c_str());
    }
}

void SmartConditionalLog::addCategory(int category) { categories_.insert(category); }

std::string SmartConditionalLog::getCollectedText() const { return buffer_; }

void SmartConditionalLog::collect(const char* text) {
    const apr_time_t now = clock_ != nullptr ? clock_->getTimeMicros() : apr_time_now();
    char ids[64];
    // The longest result has 32 characters: up to 11 for the signed 32-bit number, 16 hexadecimal
    // digits and 5 fixed ones. The 64 bytes therefore hold it with its final zero.
    std::snprintf(ids, sizeof ids, " [%" PRId32 "/%" PRIx64 "] ", util::getpid(), util::getThreadId());
    buffer_ += '\n';
    buffer_ += util::formatUtcTime(now, 2, true);
    buffer_ += ids;
    buffer_ += "ws-dbg  [native] ";
    // A null text adds nothing more; the buffer stays usable for later lines.
    if (text != nullptr) buffer_ += text;
}

void SmartConditionalLog::passToParent(const char* text) {
    // A category that is on is not enough here: the parent must also admit debug level, otherwise
    // the line is dropped.
    if (parent_ != nullptr && parent_->isEnabled(util::Log::LOG_DEBUG)) parent_->log(util::Log::LOG_DEBUG, text);
}

}  // namespace ws
}  // namespace technology
