#include "agent/configuration/UemSettingsHolder.h"

#include <apr_thread_mutex.h>

#include "util/ScopedLock.h"

namespace agent {
namespace configuration {

UemSettingsHolder::UemSettingsHolder()
    : mutex_(pool_.get(), APR_THREAD_MUTEX_DEFAULT), settings_(std::make_shared<const UemSettings>()) {}

void UemSettingsHolder::parse(const std::string& jsonText) {
    // Parsed outside the lock, so that web requests wait only for the swap.
    auto parsed = std::make_shared<UemSettings>();
    parsed->parse(jsonText);
    std::shared_ptr<const UemSettings> published = std::move(parsed);
    {
        util::ScopedLock guard(mutex_);
        settings_.swap(published);
    }
    // The replaced settings (now in published) are released outside the lock.
}

std::shared_ptr<const UemSettings> UemSettingsHolder::snapshot() const {
    util::ScopedLock guard(mutex_);
    return settings_;
}

UemSettings UemSettingsHolder::copy() const { return *snapshot(); }

}  // namespace configuration
}  // namespace agent
