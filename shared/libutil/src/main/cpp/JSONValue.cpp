#include "JSONValue.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

// An integer view that leaves the 64-bit range is no longer exact: the number
// then counts as a double, so that it is written from its double view.
JSONNumber::JSONNumber(std::int64_t value) : asDouble(static_cast<double>(value)), asInteger(value), isDouble(false) {}

JSONNumber::JSONNumber(double value) : asDouble(value), asInteger(0), isDouble(true) {
    if (std::isfinite(value) && value < 9.2233720368547758e18 && value > -9.2233720368547758e18) {
        asInteger = static_cast<std::int64_t>(value);
    }
}

void JSONNumber::multiply(int k) {
    std::int64_t result;
    if (__builtin_mul_overflow(asInteger, static_cast<std::int64_t>(k), &result)) {
        isDouble = true;
        result = 0;
    }
    asInteger = result;
    asDouble *= k;
}

void JSONNumber::addDigit(int k) {
    std::int64_t result;
    if (__builtin_add_overflow(asInteger, static_cast<std::int64_t>(k), &result)) {
        isDouble = true;
        result = 0;
    }
    asInteger = result;
    asDouble += k;
}

void JSONNumber::divide(int k) {
    asInteger /= k;
    asDouble /= k;
    isDouble = true;
}

void JSONNumber::addFraction(double f) {
    asDouble += f;
    isDouble = true;
}

JSONValue::JSONValue() : type(TYPE_NULL) {}
JSONValue::JSONValue(const char* value) : type(TYPE_STRING), stringValue(value) {}
JSONValue::JSONValue(const std::string& value) : type(TYPE_STRING), stringValue(value) {}
JSONValue::JSONValue(bool value) : type(TYPE_BOOL), boolValue(value) {}
JSONValue::JSONValue(std::int64_t value) : type(TYPE_NUMBER), numberValue(value) {}
JSONValue::JSONValue(double value) : type(TYPE_NUMBER), numberValue(value) {}
JSONValue::JSONValue(const JSONNumber& value) : type(TYPE_NUMBER), numberValue(value) {}
JSONValue::JSONValue(const JSONArray& value) : type(TYPE_ARRAY), arrayValue(value) {}
JSONValue::JSONValue(const JSONObject& value) : type(TYPE_OBJECT), objectValue(value) {}

JSONValue::~JSONValue() {
    // Children are deleted through an explicit stack so that a deep tree
    // cannot overflow the thread's stack.
    std::vector<JSONValue*> pending;
    for (JSONValue* element : arrayValue) pending.push_back(element);
    for (auto& member : objectValue) pending.push_back(member.second);
    arrayValue.clear();
    objectValue.clear();
    while (!pending.empty()) {
        JSONValue* value = pending.back();
        pending.pop_back();
        if (value == nullptr) continue;
        for (JSONValue* element : value->arrayValue) pending.push_back(element);
        for (auto& member : value->objectValue) pending.push_back(member.second);
        value->arrayValue.clear();
        value->objectValue.clear();
        delete value;
    }
}

std::size_t JSONValue::countChildren() const {
    if (type == TYPE_ARRAY) return arrayValue.size();
    if (type == TYPE_OBJECT) return objectValue.size();
    return 0;
}

bool JSONValue::hasIndex(std::size_t index) const { return type == TYPE_ARRAY && index < arrayValue.size(); }

JSONValue* JSONValue::child(std::size_t index) const { return index < arrayValue.size() ? arrayValue[index] : nullptr; }

bool JSONValue::hasChild(const char* name) const { return type == TYPE_OBJECT && objectValue.count(name) != 0; }

JSONValue* JSONValue::child(const char* name) const {
    const auto found = objectValue.find(name);
    return found == objectValue.end() ? nullptr : found->second;
}

namespace {

void writeString(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xf];
                    out += hex[c & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void writeNumber(std::string& out, const JSONNumber& number) {
    char buffer[64];
    if (!std::isfinite(number.asDouble)) {
        out += "null";
        return;
    }
    // to_chars is independent of the process locale, unlike printf.
    const auto result = number.isDouble
                            ? std::to_chars(buffer, buffer + sizeof buffer, number.asDouble, std::chars_format::general, 15)
                            : std::to_chars(buffer, buffer + sizeof buffer, number.asInteger);
    out.append(buffer, result.ptr);
}

class Parser {
public:
    explicit Parser(const char* text) : p(text) {}

    JSONValue* parseDocument() {
        skipWhitespace();
        if (*p == '\0') return nullptr;
        std::unique_ptr<JSONValue> value(parseValue(0));
        if (!value) return nullptr;
        skipWhitespace();
        if (*p != '\0') return nullptr;
        return value.release();
    }

private:
    void skipWhitespace() {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    }

    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\0') return false;
            char c = p[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        p += n;
        return true;
    }

    JSONValue* parseValue(int depth) {
        const char c = *p;
        if (c == '"') {
            ++p;
            std::string text;
            if (!parseString(text)) return nullptr;
            return new JSONValue(text);
        }
        if (c == 't' || c == 'T') return literal("true") ? new JSONValue(true) : nullptr;
        if (c == 'f' || c == 'F') return literal("false") ? new JSONValue(false) : nullptr;
        if (c == 'n' || c == 'N') return literal("null") ? new JSONValue() : nullptr;
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
        if (c == '{' || c == '[') {
            if (depth >= JSON::MAX_DEPTH) return nullptr;
            return c == '{' ? parseObject(depth + 1) : parseArray(depth + 1);
        }
        return nullptr;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool readHex4(unsigned& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = p[i] == '\0' ? -1 : hexDigit(p[i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        p += 4;
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    // \uXXXX to UTF-8; a surrogate pair gives one code point, a lone
    // surrogate the replacement character.
    bool parseUnicodeEscape(std::string& out) {
        unsigned code;
        if (!readHex4(code)) return false;
        if (code >= 0xd800 && code <= 0xdbff && p[0] == '\\' && p[1] == 'u') {
            const char* mark = p;
            p += 2;
            unsigned low;
            if (!readHex4(low)) return false;
            if (low >= 0xdc00 && low <= 0xdfff) {
                appendUtf8(out, 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00));
                return true;
            }
            p = mark;
        }
        if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
        appendUtf8(out, code);
        return true;
    }

    bool parseString(std::string& out) {
        while (true) {
            const char c = *p;
            if (c == '\0') return false;
            ++p;
            if (c == '"') return true;
            if (c == '\\') {
                const char e = *p;
                if (e == '\0') return false;
                ++p;
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u':
                        if (!parseUnicodeEscape(out)) return false;
                        break;
                    default:
                        return false;
                }
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
            out += c;
        }
    }

    JSONValue* parseNumber() {
        JSONNumber number;
        const bool negative = *p == '-';
        if (negative) ++p;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (*p >= '0' && *p <= '9') {
                number.multiply(10);
                number.addDigit(*p - '0');
                ++p;
            }
        } else {
            return nullptr;
        }
        if (*p == '.') {
            ++p;
            if (!(*p >= '0' && *p <= '9')) return nullptr;
            double fraction = 0.0;
            double place = 0.1;
            while (*p >= '0' && *p <= '9') {
                fraction += (*p - '0') * place;
                place *= 0.1;
                ++p;
            }
            number.addFraction(fraction);
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            bool negativeExponent = false;
            if (*p == '+' || *p == '-') {
                negativeExponent = *p == '-';
                ++p;
            }
            if (!(*p >= '0' && *p <= '9')) return nullptr;
            // Beyond this many steps the double view is already infinite or 0
            // and the integer view 0, so the loop stops there.
            const long maxSteps = 1100;
            long exponent = 0;
            while (*p >= '0' && *p <= '9') {
                if (exponent < maxSteps) exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (exponent > maxSteps) exponent = maxSteps;
            for (long i = 0; i < exponent; ++i) {
                if (negativeExponent) {
                    number.divide(10);
                } else {
                    number.multiply(10);
                }
            }
        }
        if (negative) number.multiply(-1);
        return new JSONValue(number);
    }

    JSONValue* parseObject(int depth) {
        JSONObject members;
        auto cleanup = [&members] {
            for (auto& member : members) delete member.second;
            return nullptr;
        };
        bool first = true;
        while (true) {
            ++p;  // past "{" or ","
            if (*p == '\0') return cleanup();
            skipWhitespace();
            if (*p == '\0') return cleanup();
            if (first && *p == '}') {
                ++p;
                return new JSONValue(members);
            }
            first = false;
            // A member name must be a string: anything else is refused rather
            // than read as a quote.
            if (*p != '"') return cleanup();
            ++p;
            std::string name;
            if (!parseString(name)) return cleanup();
            skipWhitespace();
            if (*p != ':') return cleanup();
            ++p;
            skipWhitespace();
            JSONValue* value = parseValue(depth);
            if (value == nullptr) return cleanup();
            JSONValue*& slot = members[name];
            delete slot;
            slot = value;
            skipWhitespace();
            if (*p == '}') {
                ++p;
                return new JSONValue(members);
            }
            if (*p != ',') return cleanup();
        }
    }

    JSONValue* parseArray(int depth) {
        JSONArray elements;
        auto cleanup = [&elements] {
            for (JSONValue* element : elements) delete element;
            return nullptr;
        };
        bool first = true;
        while (true) {
            ++p;  // past "[" or ","
            if (*p == '\0') return cleanup();
            skipWhitespace();
            if (*p == '\0') return cleanup();
            if (first && *p == ']') {
                ++p;
                return new JSONValue(elements);
            }
            first = false;
            JSONValue* value = parseValue(depth);
            if (value == nullptr) return cleanup();
            elements.push_back(value);
            skipWhitespace();
            if (*p == ']') {
                ++p;
                return new JSONValue(elements);
            }
            if (*p != ',') return cleanup();
        }
    }

    const char* p;
};

}  // namespace

void JSONValue::stringifyTo(std::string& out) const {
    switch (type) {
        case TYPE_NULL:
            out += "null";
            break;
        case TYPE_BOOL:
            out += boolValue ? "true" : "false";
            break;
        case TYPE_NUMBER:
            writeNumber(out, numberValue);
            break;
        case TYPE_STRING:
            writeString(out, stringValue);
            break;
        case TYPE_ARRAY: {
            out += '[';
            bool first = true;
            for (const JSONValue* element : arrayValue) {
                if (!first) out += ',';
                first = false;
                if (element == nullptr) {
                    out += "null";
                } else {
                    element->stringifyTo(out);
                }
            }
            out += ']';
            break;
        }
        case TYPE_OBJECT: {
            out += '{';
            bool first = true;
            for (const auto& member : objectValue) {
                if (!first) out += ',';
                first = false;
                writeString(out, member.first);
                out += ':';
                if (member.second == nullptr) {
                    out += "null";
                } else {
                    member.second->stringifyTo(out);
                }
            }
            out += '}';
            break;
        }
    }
}

std::string JSONValue::stringify() const {
    std::string out;
    stringifyTo(out);
    return out;
}

JSONValue* JSON::parse(const char* text) {
    if (text == nullptr) return nullptr;
    try {
        return Parser(text).parseDocument();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string JSON::stringify(const JSONValue* value) { return value == nullptr ? std::string() : value->stringify(); }

JSONValue* JSON::findChild(const JSONObject* object, const std::string& name) {
    if (object == nullptr) return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : found->second;
}

const JSONObject* JSON::findObjectChild(const JSONObject* object, const std::string& name) {
    const JSONValue* value = findChild(object, name);
    return value != nullptr && value->isObject() ? &value->asObject() : nullptr;
}

const JSONArray* JSON::findArrayChild(const JSONObject* object, const std::string& name) {
    const JSONValue* value = findChild(object, name);
    return value != nullptr && value->isArray() ? &value->asArray() : nullptr;
}
