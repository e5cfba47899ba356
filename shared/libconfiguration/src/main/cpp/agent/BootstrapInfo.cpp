/*
 * Keeps one process-wide record of what is handed over at start, namely a version, a wait value
 * and a path, and splits a version text into its parts. The setters and getters take recordLock
 * first and then work on theRecord through record(). Text goes into fixed arrays and comes back as
 * a std::string, so a caller never holds a pointer into the record. Each of the three facts has
 * its own known flag, which tells a value that was set from a default.
 */
#include "agent/BootstrapInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

#include "agent/OrdwinModeFlag.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace agent {

namespace {

// Both limits leave out the terminating null, so the arrays in Record are one character longer.
const size_t TIME_STAMP_LIMIT = 32;
const size_t AGENT_CORE_PATH_LIMIT = 2047;

// Fixed-size and trivially destructible, in static storage: nothing to free
// when the technology loader is unloaded, and still readable during exit.
struct Record {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t revision = 0;
    int32_t build = 0;
    char timeStamp[TIME_STAMP_LIMIT + 1] = "UNKNOWN";
    bool known = false;
    uint64_t waitConsumed = 0;
    bool waitConsumedKnown = false;
    char agentCorePath[AGENT_CORE_PATH_LIMIT + 1] = "";
    bool agentCorePathKnown = false;
};
static_assert(std::is_trivially_destructible<Record>::value, "no destructor may run at exit or unload");

// Written once and read later, but a lock keeps a late writer from tearing a reader's copy.
util::StdMutex recordLock;
Record theRecord KESTROVA_GUARDED_BY(recordLock);

// Takes no lock itself: the caller must hold recordLock for as long as it uses the reference.
Record& record() KESTROVA_REQUIRES(recordLock) { return theRecord; }

// The number that a text starts with (as "%d" reads it, clamped to 32 bits), else 0.
int32_t leadingNumber(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end at the start of the text when it finds no number, as for "" or "x1".
    if (end == text.c_str()) return 0;
    // Where long is wider than 32 bits, "4294967297" gives 2147483647 here; a bare cast would give
    // 1.
    return static_cast<int32_t>(std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, value)));
}

// N comes from the array itself; snprintf writes at most N - 1 characters and then the terminating
// null. Null text is stored as empty.
template <size_t N>
void copyTruncated(char (&target)[N], const char* text) {
    std::snprintf(target, N, "%s", text != nullptr ? text : "");
}

}  // namespace

void BootstrapInfo::setBootstrapVersion(int32_t major, int32_t minor, int32_t revision, int32_t build,
                                        const char* timeStamp) {
    util::LockGuard guard(recordLock);
    Record& r = record();
    r.major = major;
    r.minor = minor;
    r.revision = revision;
    r.build = build;
    copyTruncated(r.timeStamp, timeStamp);
    r.known = true;
}

void BootstrapInfo::setBootstrapVersionText(const char* text) {
    // Parsed without the lock: setBootstrapVersion takes recordLock itself, so holding it here
    // would lock it twice.
    const Version version = parseBootstrapVersionText(text);
    setBootstrapVersion(version.major, version.minor, version.revision, version.build, version.timeStamp.c_str());
}

bool BootstrapInfo::isBootstrapVersionKnown() {
    util::LockGuard guard(recordLock);
    return record().known;
}

std::string BootstrapInfo::getBootstrapVersionString() {
    util::LockGuard guard(recordLock);
    const Record& r = record();
    char buffer[128];
    if (r.build > 0) {
        snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", r.major, r.minor, r.revision, r.build);
    } else {
        snprintf(buffer, sizeof buffer, "%d.%d.%d.%.32s", r.major, r.minor, r.revision, r.timeStamp);
    }
    return buffer;
}

BootstrapInfo::Version BootstrapInfo::getBootstrapVersion() {
    util::LockGuard guard(recordLock);
    const Record& r = record();
    // Only this getter hides the build by mode; getBootstrapVersionString shows a positive build
    // in either mode.
    return Version{r.major, r.minor, r.revision, isOrdwinModeFlagSet() ? r.build : 0, r.timeStamp};
}

void BootstrapInfo::setWaitConsumed(uint64_t value) {
    util::LockGuard guard(recordLock);
    record().waitConsumed = value;
    record().waitConsumedKnown = true;
}

bool BootstrapInfo::isWaitConsumedKnown() {
    util::LockGuard guard(recordLock);
    return record().waitConsumedKnown;
}

uint64_t BootstrapInfo::getWaitConsumed() {
    util::LockGuard guard(recordLock);
    return record().waitConsumed;
}

void BootstrapInfo::setAgentCorePath(const char* path) {
    util::LockGuard guard(recordLock);
    copyTruncated(record().agentCorePath, path);
    record().agentCorePathKnown = true;
}

bool BootstrapInfo::isAgentCorePathKnown() {
    util::LockGuard guard(recordLock);
    return record().agentCorePathKnown;
}

std::string BootstrapInfo::getAgentCorePath() {
    util::LockGuard guard(recordLock);
    return record().agentCorePath;
}

BootstrapInfo::Version parseBootstrapVersionText(const char* text) {
    BootstrapInfo::Version version{0, 0, 0, 0, std::string()};
    std::vector<std::string> parts;
    const std::string whole = text != nullptr ? text : "";
    // Gives at least one part and keeps empty ones: "1..3" becomes "1", "" and "3", so the
    // revision keeps its place and the minor number is 0.
    for (std::size_t begin = 0;;) {
        const std::size_t dot = whole.find('.', begin);
        parts.push_back(whole.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
        if (dot == std::string::npos) break;
        begin = dot + 1;
    }
    int32_t* const numbers[] = {&version.major, &version.minor, &version.revision};
    for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) *numbers[i] = leadingNumber(parts[i]);
    if (parts.size() > 3) {
        const std::string& fourth = parts[3];
        // In "1.153.228.20180924-162843" the '-' makes the fourth part the time stamp and the
        // build stays 0; "1.2.3.4.T" gives build 4 and time stamp "T".
        const bool digitsOnly = !fourth.empty() && fourth.find_first_not_of("0123456789") == std::string::npos;
        if (!digitsOnly) {
            version.timeStamp = fourth;
        } else {
            version.build = leadingNumber(fourth);
            if (parts.size() > 4) version.timeStamp = parts[4];
        }
    }
    return version;
}

void BootstrapInfo::reset() {
    util::LockGuard guard(recordLock);
    // Values and known flags change together under one lock, so no getter sees a half-reset
    // record.
    record() = Record();
}

}  // namespace agent
