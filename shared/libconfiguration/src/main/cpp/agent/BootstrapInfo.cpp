#include "agent/BootstrapInfo.h"

#include <cstdio>
#include <mutex>

#include "agent/OrdwinMode.h"

namespace agent {

namespace {

struct Record {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t revision = 0;
    int32_t build = 0;
    std::string timeStamp = "UNKNOWN";
    bool known = false;
    uint64_t waitConsumed = 0;
    bool waitConsumedKnown = false;
    std::string agentCorePath;
    bool agentCorePathKnown = false;
};

// Written once and read later, but a lock keeps a late writer from tearing a reader's copy.
std::mutex recordLock;

Record& record() {
    static Record* instance = new Record();  // never destroyed: readers may run during exit
    return *instance;
}

std::string truncated(const char* text, size_t limit) {
    std::string value(text != nullptr ? text : "");
    if (value.size() > limit) value.resize(limit);
    return value;
}

}  // namespace

void BootstrapInfo::setBootstrapVersion(int32_t major, int32_t minor, int32_t revision, int32_t build,
                                        const char* timeStamp) {
    std::lock_guard<std::mutex> guard(recordLock);
    Record& r = record();
    r.major = major;
    r.minor = minor;
    r.revision = revision;
    r.build = build;
    r.timeStamp = truncated(timeStamp, 32);
    r.known = true;
}

bool BootstrapInfo::isBootstrapVersionKnown() {
    std::lock_guard<std::mutex> guard(recordLock);
    return record().known;
}

std::string BootstrapInfo::getBootstrapVersionString() {
    std::lock_guard<std::mutex> guard(recordLock);
    const Record& r = record();
    char buffer[128];
    if (r.build > 0) {
        snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", r.major, r.minor, r.revision, r.build);
    } else {
        snprintf(buffer, sizeof buffer, "%d.%d.%d.%s", r.major, r.minor, r.revision, r.timeStamp.c_str());
    }
    return buffer;
}

BootstrapInfo::Version BootstrapInfo::getBootstrapVersion() {
    std::lock_guard<std::mutex> guard(recordLock);
    const Record& r = record();
    return Version{r.major, r.minor, r.revision, isOrdwinModeFlagSet() ? r.build : 0, r.timeStamp};
}

void BootstrapInfo::setWaitConsumed(uint64_t value) {
    std::lock_guard<std::mutex> guard(recordLock);
    record().waitConsumed = value;
    record().waitConsumedKnown = true;
}

bool BootstrapInfo::isWaitConsumedKnown() {
    std::lock_guard<std::mutex> guard(recordLock);
    return record().waitConsumedKnown;
}

uint64_t BootstrapInfo::getWaitConsumed() {
    std::lock_guard<std::mutex> guard(recordLock);
    return record().waitConsumed;
}

void BootstrapInfo::setAgentCorePath(const char* path) {
    std::lock_guard<std::mutex> guard(recordLock);
    record().agentCorePath = truncated(path, 2047);
    record().agentCorePathKnown = true;
}

bool BootstrapInfo::isAgentCorePathKnown() {
    std::lock_guard<std::mutex> guard(recordLock);
    return record().agentCorePathKnown;
}

std::string BootstrapInfo::getAgentCorePath() {
    std::lock_guard<std::mutex> guard(recordLock);
    return record().agentCorePath;
}

void BootstrapInfo::reset() {
    std::lock_guard<std::mutex> guard(recordLock);
    record() = Record();
}

}  // namespace agent
