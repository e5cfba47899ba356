// Which knowledge sensors the server switched on, which capture data and which
// may open a trace, with the web-request sensor's properties. The path agent
// owns one and fills it from the runtime configuration whenever that changes;
// the Node.js agent reads copies when it rebuilds its webserver configuration.
// update parses outside the lock and swaps the result in whole; any thread.
#pragma once

#include <set>
#include <string>

#include "agent/SensorProperties.h"
#include "util/AtomicReadWriteLock.h"
#include "util/ThreadAnnotations.h"

namespace util {
class FlagRegistry;
class Log;
}  // namespace util

namespace agent {

class SensorConfiguration {
public:
    // The sensor key whose entry carries the web-request sensor's properties.
    static constexpr const char* WEB_REQUEST_SENSOR_KEY = "com.halvestro.apm.knowledgesensor.webrequest";

    SensorConfiguration();
    virtual ~SensorConfiguration();
    SensorConfiguration(const SensorConfiguration&) = delete;
    SensorConfiguration& operator=(const SensorConfiguration&) = delete;

    // Reads "knowledgeSensorConfigurations" of the runtime configuration's JSON
    // text. Empty text, text that is not a JSON object and an object without
    // that member change nothing. The flag "debugSensorConfigNative" (false)
    // of flags (may be null) adds debug lines to log (may be null). Never
    // throws for any text.
    void update(util::Log* log, util::FlagRegistry* flags, const std::string& text);

    // Copies, taken under the read lock.
    std::set<std::string> getSensors() const;
    std::set<std::string> getEnabledSensors() const;
    std::set<std::string> getEntryPointSensors() const;
    SensorProperties getSensorProperties() const;

private:
    mutable util::AtomicReadWriteLock lock_;
    std::set<std::string> enabledSensors_ KESTROVA_GUARDED_BY(lock_);
    std::set<std::string> captureSensors_ KESTROVA_GUARDED_BY(lock_);
    std::set<std::string> entryPointSensors_ KESTROVA_GUARDED_BY(lock_);
    SensorProperties webRequestProperties_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace agent
