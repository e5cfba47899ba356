#include "agent/configuration/UemSettingsHolder.h"

#include <apr_thread_mutex.h>

#include "util/ScopedLock.h"

namespace agent {
namespace configuration {

UemSettingsHolder::UemSettingsHolder() : mutex_(pool_.get(), APR_THREAD_MUTEX_DEFAULT) {}

void UemSettingsHolder::parse(const std::string& jsonText) {
    // Parsed outside the lock, so that web requests wait only for the swap.
    UemSettings parsed;
    parsed.parse(jsonText);
    util::ScopedLock guard(mutex_);
    settings_ = std::move(parsed);
}

UemSettings UemSettingsHolder::copy() const {
    util::ScopedLock guard(mutex_);
    return settings_;
}

}  // namespace configuration
}  // namespace agent
