/*
 * Turns the sensor section of the runtime configuration's JSON into three key sets and one
 * property set, and hands out copies of them. update fills local variables first and then
 * exchanges all four members inside one locked block, so no getter sees half an update. Each
 * getter locks by itself, so two getter calls in a row may straddle an update.
 */
#include "agent/SensorConfiguration.h"

#include <cstring>
#include <memory>

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"
#include "util/FlagRegistry.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ReadLockGuard.h"

namespace agent {

SensorConfiguration::SensorConfiguration() = default;

SensorConfiguration::~SensorConfiguration() = default;

void SensorConfiguration::update(util::Log* log, util::FlagRegistry* flags, const std::string& text) {
    using namespace agent::configuration;
    if (text.empty()) return;
    const std::unique_ptr<JSONValue> root = parseJsonObject(text);
    if (!root) return;
    // The null tests come first in each pair, so either pointer may be null. When debug is true,
    // log is known to be set, which the unguarded logf calls below rely on.
    const bool debug = flags != nullptr && flags->getBoolFlag("debugSensorConfigNative", false)->get() &&
                       log != nullptr && log->isEnabled(util::Log::LOG_DEBUG);
    if (debug) log->logf(util::Log::LOG_DEBUG, "Sensor configuration:");
    const JSONValue* sensors = root->child("knowledgeSensorConfigurations");
    if (sensors == nullptr) return;

    std::set<std::string> enabled;
    std::set<std::string> capture;
    std::set<std::string> entryPoint;
    SensorProperties properties;
    const JSONValue* entries = sensors->isObject() ? sensors->child("entries") : nullptr;
    for (const JSONValue* entry : getJsonObjectElements(entries)) {
        const std::string key = getJsonStringOrEmpty(entry, "sensorKey");
        if (key.empty()) continue;
        const bool isEnabled = getJsonBool(entry, false, "enabled");
        const bool isCapture = getJsonBool(entry, false, "capture");
        const bool isEntryPoint = getJsonBool(entry, false, "entrypoint");
        // Flags of repeated keys add up, because nothing is erased: a key listed first with
        // enabled true and then with enabled false stays in the set.
        if (isEnabled) enabled.insert(key);
        if (isCapture) capture.insert(key);
        if (isEntryPoint) entryPoint.insert(key);
        if (debug) {
            log->logf(util::Log::LOG_DEBUG, "  Sensor[enabled=%d, capture=%d, entrypoint=%d, %s]", isEnabled ? 1 : 0,
                      isCapture ? 1 : 0, isEntryPoint ? 1 : 0, key.c_str());
        }
        // A later entry of the web-request sensor replaces an earlier one.
        if (key == WEB_REQUEST_SENSOR_KEY) parseSensorProperties(properties, entry);
    }

    util::LockGuard guard(lock_);
    // The swaps leave the old contents in the locals, which were declared before guard and so are
    // destroyed after it: the old sets are freed once the lock is released.
    enabledSensors_.swap(enabled);
    captureSensors_.swap(capture);
    entryPointSensors_.swap(entryPoint);
    std::swap(webRequestProperties_, properties);
}

// Returns the keys with the capture flag, not the enabled ones, which come from getEnabledSensors.
std::set<std::string> SensorConfiguration::getSensors() const {
    util::ReadLockGuard guard(lock_);
    return captureSensors_;
}

std::set<std::string> SensorConfiguration::getEnabledSensors() const {
    util::ReadLockGuard guard(lock_);
    return enabledSensors_;
}

std::set<std::string> SensorConfiguration::getEntryPointSensors() const {
    util::ReadLockGuard guard(lock_);
    return entryPointSensors_;
}

SensorProperties SensorConfiguration::getSensorProperties() const {
    util::ReadLockGuard guard(lock_);
    return webRequestProperties_;
}

}  // namespace agent
