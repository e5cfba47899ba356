// The parsed UEM settings of the process group behind their own mutex: the
// configuration store replaces them when a UEM configuration arrives, and
// every web request takes a consistent copy. Owned by the store; parse on the
// thread that handles the configuration response, copy from any thread.
#pragma once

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
    UemSettings copy() const;

private:
    util::AprPool pool_;
    mutable util::Mutex mutex_;
    UemSettings settings_ KESTROVA_GUARDED_BY(mutex_);
};

}  // namespace configuration
}  // namespace agent
