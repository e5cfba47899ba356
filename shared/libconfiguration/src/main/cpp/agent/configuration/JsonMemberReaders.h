// Typed readers of the members of a JSON object, shared by the readers of the
// server's UEM, mobile RUM and sensor settings. A missing member, or one of
// another JSON kind, always gives the documented default, never an error; a
// null object reads as an object without members. Stateless; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class JSONValue;

namespace agent {
namespace configuration {

// A boolean member that may be absent.
struct JsonBoolMember {
    bool found = false;
    bool value = false;
};

// The parsed text when its top level is an object, else null.
std::unique_ptr<JSONValue> parseJsonObject(const std::string& text);

std::string getJsonString(const JSONValue* object, const char* name, bool& found);
std::string getJsonStringOrEmpty(const JSONValue* object, const char* name);
bool getJsonBool(const JSONValue* object, bool defaultValue, const char* name);
// The boolean member of name, else that of fallbackName, else the default.
bool getJsonBoolOrFallback(const JSONValue* object, bool defaultValue, const char* name, const char* fallbackName);
std::int32_t getJsonInt(const JSONValue* object, std::int32_t defaultValue, const char* name);
std::int64_t getJsonInt64(const JSONValue* object, std::int64_t defaultValue, const char* name);
// Leaves out unchanged when the member is absent or not a boolean.
void readJsonBool(const JSONValue* object, const char* name, JsonBoolMember& out);
// The elements of an array value that are objects, in order; a null value or
// one of another kind gives none.
std::vector<const JSONValue*> getJsonObjectElements(const JSONValue* array);
// The string elements of an array member, in order; other elements are skipped.
std::vector<std::string> getJsonStringList(const JSONValue* object, const char* name);
// The members of an object member; a member that is not a string maps to "".
std::map<std::string, std::string> getJsonStringMap(const JSONValue* object, const char* name);
// The same for the object itself; null or another kind gives an empty map.
std::map<std::string, std::string> readJsonStringMap(const JSONValue* mapObject);
// A base64 string member that decodes to exactly 16 bytes, copied to out;
// false (out unchanged) otherwise.
[[nodiscard]] bool getJsonAddress16(const JSONValue* object, const char* name, unsigned char (&out)[16]);

// The enumeration readers compare a string member exactly with the server's
// words; a missing member, another kind or an unknown word gives 0.
// Injection mode: 1 off or manual, 2 automatic.
int getJsonInjectionMode(const JSONValue* object, const char* name);
// The kinds of an injection behaviour: 0 none, 1 automatic, 2 before, 3 after, 4 block.
int getJsonInjectionBehaviorKind(const JSONValue* object, const char* name);
// 1 less or equal, 2 equal, 3 greater or equal.
int getJsonVersionComparator(const JSONValue* object, const char* name);
// The kinds of util::UrlPattern.
int getJsonMatchType(const JSONValue* object, const char* name);
// 0 external, 1 inline, 2 dual.
int getJsonInjectionStrategy(const JSONValue* object, const char* name);
// The targets of util::UrlPattern: 1 the whole text, 2 the host of a URL.
int getJsonDetectionTarget(const JSONValue* object, const char* name);
// A capture mode text: 1 on, 0 off, 2 on if on wifi; anything else 0.
int parseCaptureMode(const std::string& text);

}  // namespace configuration
}  // namespace agent
