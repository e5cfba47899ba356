#include "util/ConfigDirectory.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "util/Environment.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace util {

namespace {

const size_t bufferSize = 4096;

// A buffer filled once under a lock; an empty result is not kept, so it is
// computed again on the next call (the variable may be set by then).
class DirectoryText {
public:
    template <class Compute>
    const char* get(Compute compute) {
        if (filled_.load(std::memory_order_acquire)) return buffer_;
        util::LockGuard guard(mutex_);
        if (filled_.load(std::memory_order_relaxed)) return buffer_;
        compute(buffer_);
        if (buffer_[0] == '\0') return "";
        filled_.store(true, std::memory_order_release);
        return buffer_;
    }

private:
    // Guards no field the analysis can name: one fill of the buffer, which is
    // read without it once filled_ is set.
    util::StdMutex mutex_;
    std::atomic<bool> filled_{false};
    char buffer_[bufferSize] = {};
};

void copyTruncated(char* target, size_t offset, const char* text) {
    size_t room = bufferSize - 1 - offset;
    size_t length = std::strlen(text);
    if (length > room) length = room;
    std::memcpy(target + offset, text, length);
    target[offset + length] = '\0';
}

}  // namespace

const char* getConfigBaseDirectory() {
    static DirectoryText text;
    return text.get([](char* buffer) {
        const char* value = environment::getenv("QV_VAR_CONFIG_DIR");
        copyTruncated(buffer, 0, value != nullptr ? value : "/var/lib");
    });
}

const char* getAgentConfigDirectory() {
    static DirectoryText text;
    return text.get([](char* buffer) {
        copyTruncated(buffer, 0, getConfigBaseDirectory());
        copyTruncated(buffer, std::strlen(buffer), "/corvaline/kestrova/agent/config");
    });
}

}  // namespace util
