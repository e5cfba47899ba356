// The agent's JSON document tree: a parser for JSON text and a writer of
// compact text. Numbers keep an integer and a floating-point view so that
// integers survive a round trip exactly. A value owns its children; a tree is
// built by one thread and then only read (or guarded by its owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class JSONValue;

typedef std::vector<JSONValue*> JSONArray;
typedef std::map<std::string, JSONValue*> JSONObject;

// Both views of a number; the parser's digit operations act on both at once.
struct JSONNumber {
    double asDouble = 0.0;
    std::int64_t asInteger = 0;
    bool isDouble = false;

    JSONNumber() = default;
    explicit JSONNumber(std::int64_t value);
    explicit JSONNumber(double value);

    void multiply(int k);
    void addDigit(int k);
    void divide(int k);
    void addFraction(double f);
};

class JSONValue {
public:
    enum Type { TYPE_NULL = 0, TYPE_STRING = 1, TYPE_BOOL = 2, TYPE_NUMBER = 3, TYPE_ARRAY = 4, TYPE_OBJECT = 5 };

    JSONValue();
    explicit JSONValue(const char* value);
    explicit JSONValue(const std::string& value);
    explicit JSONValue(bool value);
    explicit JSONValue(std::int64_t value);
    explicit JSONValue(double value);
    explicit JSONValue(const JSONNumber& value);
    // Take ownership of the values pointed to.
    explicit JSONValue(const JSONArray& value);
    explicit JSONValue(const JSONObject& value);
    ~JSONValue();
    JSONValue(const JSONValue&) = delete;
    JSONValue& operator=(const JSONValue&) = delete;

    bool isNull() const { return type_ == TYPE_NULL; }
    bool isString() const { return type_ == TYPE_STRING; }
    bool isBool() const { return type_ == TYPE_BOOL; }
    bool isNumber() const { return type_ == TYPE_NUMBER; }
    bool isArray() const { return type_ == TYPE_ARRAY; }
    bool isObject() const { return type_ == TYPE_OBJECT; }

    // The members, without checking the type.
    const std::string& asString() const { return stringValue_; }
    bool asBool() const { return boolValue_; }
    const JSONArray& asArray() const { return arrayValue_; }
    const JSONObject& asObject() const { return objectValue_; }
    double asNumber() const { return numberValue_.asDouble; }
    std::int64_t asInteger() const { return numberValue_.asInteger; }

    std::size_t countChildren() const;
    bool hasIndex(std::size_t index) const;
    // The element, or null when the index is beyond the array.
    JSONValue* child(std::size_t index) const;
    bool hasChild(const char* name) const;
    // The member's value, or null.
    JSONValue* child(const char* name) const;

    std::string stringify() const;
    void stringifyTo(std::string& out) const;

private:
    Type type_;
    std::string stringValue_;
    bool boolValue_ = false;
    JSONNumber numberValue_;
    JSONArray arrayValue_;
    JSONObject objectValue_;
};

class JSON {
public:
    // Deepest nesting of arrays and objects the parser accepts; deeper text
    // is refused like any other invalid text.
    static constexpr int MAX_DEPTH = 512;

    // A new value owned by the caller, or null when the text is not one valid
    // JSON value.
    static JSONValue* parse(const char* text);
    // Compact text; empty for a null pointer.
    static std::string stringify(const JSONValue* value);

    static JSONValue* findChild(const JSONObject* object, const std::string& name);
    static const JSONObject* findObjectChild(const JSONObject* object, const std::string& name);
    static const JSONArray* findArrayChild(const JSONObject* object, const std::string& name);
};
