// The server's option maps: applied to the flag registry and the debug flags,
// resetting every registered flag that a document no longer names.
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "JSONValue.h"
#include "agent/Configuration.h"
#include "util/Log.h"

namespace agent {

namespace {

// An absent map is answered with a shared empty one, so the loops need no null test. It also means
// that leaving a map out resets the registered flags of that kind. The document must be an object,
// which the caller checks first.
const JSONObject& membersOf(const JSONValue& document, const char* name) {
    static const JSONObject empty;
    const JSONObject* map = JSON::findObjectChild(&document.asObject(), name);
    return map != nullptr ? *map : empty;
}

}  // namespace

void Configuration::applyServerOptions(const std::string& document, int32_t priority) {
    applyServerOptionSet(document, priority, false);
}

// Handles integers, booleans and strings in turn, each time resetting the registered flags the map
// omits before setting those it names. With flags a and b registered, a longMap of {b: 5} resets a
// and sets b to 5. A document that is empty or no JSON object changes nothing, so it does not
// reset flags either.
void Configuration::applyServerOptionSet(const std::string& document, int32_t priority, bool asDefault) {
    if (document.empty() || flagRegistry_ == nullptr) return;
    std::unique_ptr<JSONValue> parsed(JSON::parse(document.c_str()));
    if (!parsed || !parsed->isObject()) return;
    util::FlagRegistry& registry = *flagRegistry_;
    // Read once, so the changes made by one document are logged at one level even if the setting
    // flips meanwhile.
    const int info = optionChangesAtInfo_.load() ? util::Log::LOG_INFO : util::Log::LOG_FINE;

    const JSONObject& longMap = membersOf(*parsed, "longMap");
    for (const std::string& name : registry.listIntFlagNames()) {
        if (longMap.count(name) != 0) continue;
        bool removed = false;
        int32_t value = 0;
        // False skips the log line, so only resets the registry reports are announced.
        if (!registry.resetIntFlag(name, removed, value)) continue;
        std::string shown = normalizeOptionKey(name);
        if (removed) {
            KESTROVA_LOGF(log_, info, "Resetting integer property '%s' to <not set>", shown.c_str());
        } else {
            KESTROVA_LOGF(log_, info, "Resetting integer property '%s' to %d", shown.c_str(), value);
        }
    }
    for (const auto& member : longMap) {
        std::string shown = normalizeOptionKey(member.first);
        long long value =
            member.second->isNumber() ? member.second->asInteger() : std::atoll(member.second->asString().c_str());
        if (!member.second->isNumber() && !member.second->isString()) value = 0;
        // 3000000000 is above INT32_MAX, 2147483647, and is refused before the cast could alter
        // it. The flag keeps its present value, since the loop above passes over names the map
        // contains.
        if (value < INT32_MIN || value > INT32_MAX) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Exception setting integer property '%s': %s", shown.c_str(),
                          "out of range");
            continue;
        }
        if (registry.setIntFlag(member.first, static_cast<int32_t>(value), asDefault)) {
            KESTROVA_LOGF(log_, info, "Setting integer property '%s' to %ld", shown.c_str(), static_cast<long>(value));
        }
    }

    const JSONObject& booleanMap = membersOf(*parsed, "booleanMap");
    for (const std::string& name : registry.listBoolFlagNames()) {
        if (booleanMap.count(name) != 0) continue;
        bool removed = false;
        bool value = false;
        // Priority is handed over for booleans alone; the integer and string calls have none.
        if (registry.resetBoolFlag(name, removed, value, priority)) {
            std::string shown = normalizeOptionKey(name);
            if (removed) {
                KESTROVA_LOGF(log_, info, "Resetting boolean property '%s' to <not set>", shown.c_str());
            } else {
                KESTROVA_LOGF(log_, info, "Resetting boolean property '%s' to %s", shown.c_str(),
                              value ? "true" : "false");
            }
        }
        // DebugFlags keeps a record and listeners of its own, which a reset in the registry does
        // not reach. If the record already holds false, setFlag returns without doing anything.
        if (debugFlags_->isDebugFlag(name)) debugFlags_->setFlag(name, false, nullptr, asDefault, priority);
    }
    for (const auto& member : booleanMap) {
        // As text, just the exact "true" counts; "TRUE" or the number 1 gives false.
        bool value = member.second->isBool() ? member.second->asBool()
                                             : member.second->isString() && member.second->asString() == "true";
        if (registry.setBoolFlag(member.first, value, asDefault, priority)) {
            KESTROVA_LOGF(log_, info, "Setting boolean property '%s' to %s", normalizeOptionKey(member.first).c_str(),
                          value ? "true" : "false");
        }
        // Does not depend on the result of setBoolFlag, because the record in DebugFlags may
        // differ from the registry.
        if (debugFlags_->isDebugFlag(member.first))
            debugFlags_->setFlag(member.first, value, nullptr, asDefault, priority);
    }

    const JSONObject& stringMap = membersOf(*parsed, "stringMap");
    for (const std::string& name : registry.listStringFlagNames()) {
        if (stringMap.count(name) != 0) continue;
        bool removed = false;
        std::string value;
        if (!registry.resetStringFlag(name, removed, value)) continue;
        KESTROVA_LOGF(log_, info, "Resetting string property '%s' to '%s'", normalizeOptionKey(name).c_str(),
                      removed ? "<not set>" : value.c_str());
    }
    for (const auto& member : stringMap) {
        // The conditional yields a string of its own, and binding it to the const reference keeps
        // it alive for the loop body. A value that is no string becomes empty.
        const std::string& value = member.second->isString() ? member.second->asString() : std::string();
        if (registry.setStringFlag(member.first, value, asDefault)) {
            KESTROVA_LOGF(log_, info, "Setting string property '%s' to '%s'", normalizeOptionKey(member.first).c_str(),
                          value.c_str());
        }
    }
}

}  // namespace agent
