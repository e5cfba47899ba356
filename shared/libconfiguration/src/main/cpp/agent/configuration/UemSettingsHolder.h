// The parsed UEM settings of the process group behind their own mutex: the
// configuration store replaces them when a UEM configuration arrives, and
// every web request takes a consistent, immutable snapshot. Owned by the store;
// parse on the thread that handles the configuration response, snapshot or copy
// from any thread.
#pragma once

#include <memory>
#include <string>

#include "agent/configuration/UemSettings.h"
#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace configuration {

class UemSettingsHolder {
public:
    UemSettingsHolder();
    UemSettingsHolder(const UemSettingsHolder&) = delete;
    UemSettingsHolder& operator=(const UemSettingsHolder&) = delete;

    // Replaces the settings by those the UEM configuration text describes.
    void parse(const std::string& jsonText);
    // The current settings; never null, and never changed once published.
    std::shared_ptr<const UemSettings> snapshot() const;
    UemSettings copy() const;

private:
    util::AprPool pool_;
    mutable util::Mutex mutex_;
    std::shared_ptr<const UemSettings> settings_ KESTROVA_GUARDED_BY(mutex_);
};

}  // namespace configuration
}  // namespace agent
