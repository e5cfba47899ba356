/*
 * Reads typed values out of JSON objects without ever treating a missing or mistyped member as an
 * error. Nearly all readers fetch the member through one null-tolerant lookup, check its kind and
 * then return either its value or a default. The enumeration readers share a further path: the
 * member's text is searched for in a constant table of words, and 0 stands for no match. Nothing
 * is kept between calls.
 */
#include "agent/configuration/JsonMemberReaders.h"

#include <cstring>

#include "JSONValue.h"
#include "util/Base64.h"

namespace agent {
namespace configuration {

namespace {

// Lets the readers accept a null or non-object parent, so calls can be chained on lookups that
// found nothing. Callers must still check the result for null and for its kind.
const JSONValue* member(const JSONValue* object, const char* name) {
    if (object == nullptr || !object->isObject()) return nullptr;
    return object->child(name);
}

struct Word {
    const char* text;
    int value;
};

// The array size is deduced from the table, so a word can be added without changing a length
// anywhere. Comparison is case-sensitive and the first matching entry wins.
template <std::size_t N>
int lookUpWord(const std::string& text, const Word (&words)[N]) {
    for (const Word& word : words) {
        if (text == word.text) return word.value;
    }
    return 0;
}

// The result 0 does not tell a missing member from an unknown word, nor from a word whose own
// value is 0.
template <std::size_t N>
int readWord(const JSONValue* object, const char* name, const Word (&words)[N]) {
    const JSONValue* value = member(object, name);
    if (value == nullptr || !value->isString()) return 0;
    return lookUpWord(value->asString(), words);
}

// No word maps to 0, so a caller can tell a missing or unknown mode (0) from an explicit "Off"
// (1).
const Word INJECTION_MODES[] = {{"Off", 1}, {"Manual", 1}, {"Automatic", 2}};
// Here 0 is also the value of two listed words, so an unknown word acts like "DoNotInject".
const Word INJECTION_BEHAVIOR_KINDS[] = {
    {"DoNotInjectionOnThis", 0}, {"DoNotInject", 0},       {"Automatic", 1},
    {"BeforeSpecificHtml", 2},   {"AfterSpecificHtml", 3}, {"DoNotInjectionOnThisAndSubsequent", 4}};
const Word VERSION_COMPARATORS[] = {{"GreaterEquals", 3}, {"Equals", 2}, {"LessEquals", 1}};
// Only the listed spellings match: "Equals" and "equals" give 4, but "EQUALS" gives 0.
const Word MATCH_TYPES[] = {{"Equals", 4}, {"equals", 4},   {"Starts", 1},   {"starts", 1},      {"Ends", 2},
                            {"ends", 2},   {"Contains", 3}, {"contains", 3}, {"withinDomain", 5}};
// "external" has the value 0, which makes it the result for a missing or unknown strategy too.
const Word INJECTION_STRATEGIES[] = {{"external", 0}, {"inline", 1}, {"dual", 2}};
const Word DETECTION_TARGETS[] = {{"url", 1}, {"domain", 2}};
// Off is 0, so unknown text reads as off. Mixed case such as "On" is not listed and therefore
// reads as off as well.
const Word CAPTURE_MODES[] = {{"ON", 1}, {"on", 1}, {"OFF", 0}, {"off", 0}, {"ON_IF_WIFI", 2}, {"on_if_wifi", 2}};

}  // namespace

std::unique_ptr<JSONValue> parseJsonObject(const std::string& text) {
    std::unique_ptr<JSONValue> value(JSON::parse(text.c_str()));
    // Valid JSON of another kind, such as [1], is freed here, so callers need only one null check
    // for both failures.
    if (value != nullptr && !value->isObject()) value.reset();
    return value;
}

// The flag found separates a member that is present but empty from one that is missing;
// getJsonStringOrEmpty drops that distinction.
std::string getJsonString(const JSONValue* object, const char* name, bool& found) {
    const JSONValue* value = member(object, name);
    found = value != nullptr && value->isString();
    return found ? value->asString() : std::string();
}

std::string getJsonStringOrEmpty(const JSONValue* object, const char* name) {
    bool found = false;
    return getJsonString(object, name, found);
}

// Only a real JSON boolean counts: the string "true" or the number 1 gives the default.
bool getJsonBool(const JSONValue* object, bool defaultValue, const char* name) {
    const JSONValue* value = member(object, name);
    return value != nullptr && value->isBool() ? value->asBool() : defaultValue;
}

bool getJsonBoolOrFallback(const JSONValue* object, bool defaultValue, const char* name, const char* fallbackName) {
    const JSONValue* value = member(object, name);
    // A boolean under the first name wins even when it is false; the fallback name is consulted
    // only if there is no boolean here.
    if (value != nullptr && value->isBool()) return value->asBool();
    return getJsonBool(object, defaultValue, fallbackName);
}

std::int32_t getJsonInt(const JSONValue* object, std::int32_t defaultValue, const char* name) {
    const JSONValue* value = member(object, name);
    return value != nullptr && value->isNumber() ? static_cast<std::int32_t>(value->asInteger()) : defaultValue;
}

std::int64_t getJsonInt64(const JSONValue* object, std::int64_t defaultValue, const char* name) {
    const JSONValue* value = member(object, name);
    return value != nullptr && value->isNumber() ? value->asInteger() : defaultValue;
}

// Because out is not reset, several objects can be read into the same member one after another,
// and the last one that holds a boolean decides.
void readJsonBool(const JSONValue* object, const char* name, JsonBoolMember& out) {
    const JSONValue* value = member(object, name);
    if (value == nullptr || !value->isBool()) return;
    out.found = true;
    out.value = value->asBool();
}

// The returned pointers refer to values of the parsed document and own nothing, so the document
// must outlive their use.
std::vector<const JSONValue*> getJsonObjectElements(const JSONValue* array) {
    std::vector<const JSONValue*> objects;
    if (array == nullptr || !array->isArray()) return objects;
    for (const JSONValue* element : array->asArray()) {
        if (element != nullptr && element->isObject()) objects.push_back(element);
    }
    return objects;
}

std::vector<std::string> getJsonStringList(const JSONValue* object, const char* name) {
    std::vector<std::string> list;
    const JSONValue* value = member(object, name);
    if (value == nullptr || !value->isArray()) return list;
    for (const JSONValue* element : value->asArray()) {
        // Skipped elements leave no gap, so positions may shift: ["a", 1, "b"] gives "a" and "b".
        if (element != nullptr && element->isString()) list.push_back(element->asString());
    }
    return list;
}

std::map<std::string, std::string> getJsonStringMap(const JSONValue* object, const char* name) {
    return readJsonStringMap(member(object, name));
}

std::map<std::string, std::string> readJsonStringMap(const JSONValue* mapObject) {
    std::map<std::string, std::string> map;
    if (mapObject == nullptr || !mapObject->isObject()) return map;
    for (const auto& entry : mapObject->asObject()) {
        const JSONValue* element = entry.second;
        // The key is kept even when its value is no string: {"a": "x", "b": 1} gives "x" for a and
        // empty text for b.
        map[entry.first] = element != nullptr && element->isString() ? element->asString() : std::string();
    }
    return map;
}

bool getJsonAddress16(const JSONValue* object, const char* name, unsigned char (&out)[16]) {
    bool found = false;
    const std::string text = getJsonString(object, name, found);
    if (!found) return false;
    std::string bytes;
    // Decoding goes to a temporary and the length is checked before copying, so out is never
    // partly written and the copy cannot run past either buffer. Sixteen bytes take 24 base64
    // characters with padding; text that decodes to 15 or 17 bytes is refused.
    if (!util::Base64::decode(text, bytes) || bytes.size() != sizeof out) return false;
    std::memcpy(out, bytes.data(), sizeof out);
    return true;
}

int getJsonInjectionMode(const JSONValue* object, const char* name) { return readWord(object, name, INJECTION_MODES); }

int getJsonInjectionBehaviorKind(const JSONValue* object, const char* name) {
    return readWord(object, name, INJECTION_BEHAVIOR_KINDS);
}

int getJsonVersionComparator(const JSONValue* object, const char* name) {
    return readWord(object, name, VERSION_COMPARATORS);
}

int getJsonMatchType(const JSONValue* object, const char* name) { return readWord(object, name, MATCH_TYPES); }

int getJsonInjectionStrategy(const JSONValue* object, const char* name) {
    return readWord(object, name, INJECTION_STRATEGIES);
}

int getJsonDetectionTarget(const JSONValue* object, const char* name) {
    return readWord(object, name, DETECTION_TARGETS);
}

// Takes the text itself rather than an object and a name, so the caller fetches the member first.
int parseCaptureMode(const std::string& text) { return lookUpWord(text, CAPTURE_MODES); }

}  // namespace configuration
}  // namespace agent
