/*
 * Keeps one process-wide text in a fixed buffer; the setter and the getter both hold its spin
 * lock, and the getter returns a copy.
 */
#include "virtualization/ReportedPlatformString.h"

#include <cstring>

#include "util/LockGuard.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace virtualization {

namespace {

struct PlatformString {
    util::SpinLock lock;
    char text[MAX_REPORTED_PLATFORM_STRING + 1] KESTROVA_GUARDED_BY(lock) = {};
};

PlatformString& platformString() {
    static PlatformString instance;
    return instance;
}

}  // namespace

void setReportedPlatformString(const char* text) {
    PlatformString& shared = platformString();
    util::LockGuard guard(shared.lock);
    // strncpy fills the rest of the buffer with NULs but adds none when text has 1209 or more
    // characters, hence the next line.
    std::strncpy(shared.text, text, MAX_REPORTED_PLATFORM_STRING);
    shared.text[MAX_REPORTED_PLATFORM_STRING] = '\0';
}

std::optional<std::string> getReportedPlatformString() {
    PlatformString& shared = platformString();
    util::LockGuard guard(shared.lock);
    if (shared.text[0] == '\0') return std::nullopt;
    return std::string(shared.text);
}

}  // namespace virtualization
