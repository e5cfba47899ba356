/*
 * Turns the flag maps of a JSON text into settings in two independent ways. One reader writes
 * integer and boolean flags straight into a registry, the other only returns switch texts and
 * changes nothing. Both go through the same parsing helper, so bad JSON ends in an early return,
 * not an error.
 */
#include "technology/ws/config/WebserverDebugMaps.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "JSONValue.h"
#include "util/FlagRegistry.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// The caller owns the tree, and child pointers taken from it are valid only while it lives. Null
// stands both for failed parsing and for a root of another type, such as an array.
std::unique_ptr<JSONValue> parseObject(const std::string& text) {
    std::unique_ptr<JSONValue> root(JSON::parse(text.c_str()));
    if (!root || !root->isObject()) return nullptr;
    return root;
}

// The leading decimal number as atoi reads it (glibc's atoi is strtol cut to
// int), without atoi's undefined behaviour on overflow.
std::int32_t leadingNumber(const std::string& text) {
    // Text after the digits is ignored and no digits give 0: "12ms" yields 12, "abc" yields 0.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void parseDebugLongMap(const std::string& text, util::FlagRegistry& flags, bool alsoDefault) {
    const std::unique_ptr<JSONValue> root = parseObject(text);
    if (!root) return;
    const JSONValue* longMap = root->child("longMap");
    if (!longMap) return;
    // A "longMap" of another type is skipped without returning, so "booleanMap" is still applied
    // in that case.
    if (longMap->isObject()) {
        for (const auto& member : longMap->asObject()) {
            const JSONValue& value = *member.second;
            if (value.isNumber()) {
                flags.setIntFlag(member.first, static_cast<std::int32_t>(value.asInteger()), alsoDefault);
            } else if (value.isString()) {
                flags.setIntFlag(member.first, leadingNumber(value.asString()), alsoDefault);
            }
        }
    }
    const JSONValue* booleanMap = root->child("booleanMap");
    if (!booleanMap || !booleanMap->isObject()) return;
    for (const auto& member : booleanMap->asObject()) {
        const JSONValue& value = *member.second;
        if (value.isBool()) {
            flags.setBoolFlag(member.first, value.asBool(), alsoDefault, -1);
        } else if (value.isString()) {
            // The comparison is case-sensitive: "TRUE" switches the flag off, whereas a number or
            // null leaves it untouched.
            flags.setBoolFlag(member.first, value.asString() == "true", alsoDefault, -1);
        }
    }
}

std::vector<std::string> parseDebugBooleanMap(const std::string& text) {
    std::vector<std::string> switches;
    const std::unique_ptr<JSONValue> root = parseObject(text);
    if (!root) return switches;
    const JSONValue* booleanMap = root->child("booleanMap");
    if (!booleanMap || !booleanMap->isObject()) return switches;
    for (const auto& member : booleanMap->asObject()) {
        const JSONValue& value = *member.second;
        if (startsWith(member.first, "debug") && endsWith(member.first, "Native") && value.isString() &&
            value.asString() == "true") {
            switches.push_back(member.first + "=true");
        }
    }
    return switches;
}

}  // namespace config
}  // namespace ws
}  // namespace technology
