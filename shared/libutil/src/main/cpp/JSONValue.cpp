/*
 * Turns JSON text into a tree of heap-allocated values and writes such a tree back as compact
 * text. Parsing is recursive descent over a NUL-terminated string with one shared cursor; a null
 * result from a nested step makes the enclosing steps free what they have collected and return
 * null too. A finished container hands its child pointers to a JSONValue, whose destructor deletes
 * them. Numbers are built digit by digit in an integer and a double view at once, and a flag
 * decides which of the two is written. The lookup helpers at the end return pointers into the
 * tree, not copies.
 */
#include "JSONValue.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "util/HexDigit.h"

// An integer view that leaves the 64-bit range is no longer exact: the number
// then counts as a double, so that it is written from its double view.
JSONNumber::JSONNumber(std::int64_t value) : asDouble(static_cast<double>(value)), asInteger(value), isDouble(false) {}

// The integer view is the value cut toward zero, so 2.9 gives 2. It stays 0 for NaN, infinities
// and values at or beyond 2^63 in size, because casting those to a 64-bit integer is undefined.
JSONNumber::JSONNumber(double value) : asDouble(value), asInteger(0), isDouble(true) {
    if (std::isfinite(value) && value < 9.2233720368547758e18 && value > -9.2233720368547758e18) {
        asInteger = static_cast<std::int64_t>(value);
    }
}

// Overflow sets isDouble, which no later step clears, so the number is then written from its
// double view whatever the integer view holds.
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
    // A number can overflow here though the multiplication before it fitted: for
    // 9223372036854775808 the last multiply gives 9223372036854775800, and adding 8 passes the
    // largest 64-bit value.
    if (__builtin_add_overflow(asInteger, static_cast<std::int64_t>(k), &result)) {
        isDouble = true;
        result = 0;
    }
    asInteger = result;
    asDouble += k;
}

// The integer view loses its remainder, so the number counts as a double from here on, even when
// the division is exact.
void JSONNumber::divide(int k) {
    asInteger /= k;
    asDouble /= k;
    isDouble = true;
}

// Changes the double view alone; the integer view keeps the whole part. A fraction of zero also
// sets the flag, so 5.0 is a double while 5 is an integer.
void JSONNumber::addFraction(double f) {
    asDouble += f;
    isDouble = true;
}

JSONValue::JSONValue() : type_(TYPE_NULL) {}
// The pointer must not be null, since a std::string is built from it.
JSONValue::JSONValue(const char* value) : type_(TYPE_STRING), stringValue_(value) {}
JSONValue::JSONValue(const std::string& value) : type_(TYPE_STRING), stringValue_(value) {}
JSONValue::JSONValue(bool value) : type_(TYPE_BOOL), boolValue_(value) {}
JSONValue::JSONValue(std::int64_t value) : type_(TYPE_NUMBER), numberValue_(value) {}
JSONValue::JSONValue(double value) : type_(TYPE_NUMBER), numberValue_(value) {}
JSONValue::JSONValue(const JSONNumber& value) : type_(TYPE_NUMBER), numberValue_(value) {}
// Copies the container of pointers, not the values behind them. A pointer may therefore sit in one
// place of one tree only, or it would be deleted twice.
JSONValue::JSONValue(const JSONArray& value) : type_(TYPE_ARRAY), arrayValue_(value) {}
JSONValue::JSONValue(const JSONObject& value) : type_(TYPE_OBJECT), objectValue_(value) {}

JSONValue::~JSONValue() {
    // Children are deleted through an explicit stack so that a deep tree
    // cannot overflow the thread's stack.
    std::vector<JSONValue*> pending;
    for (JSONValue* element : arrayValue_) pending.push_back(element);
    for (auto& member : objectValue_) pending.push_back(member.second);
    arrayValue_.clear();
    objectValue_.clear();
    while (!pending.empty()) {
        JSONValue* value = pending.back();
        pending.pop_back();
        if (value == nullptr) continue;
        for (JSONValue* element : value->arrayValue_) pending.push_back(element);
        for (auto& member : value->objectValue_) pending.push_back(member.second);
        // Emptied before the delete, so that the nested destructor finds no children and returns
        // at once instead of recursing; the children are already on the stack.
        value->arrayValue_.clear();
        value->objectValue_.clear();
        delete value;
    }
}

std::size_t JSONValue::countChildren() const {
    if (type_ == TYPE_ARRAY) return arrayValue_.size();
    if (type_ == TYPE_OBJECT) return objectValue_.size();
    return 0;
}

bool JSONValue::hasIndex(std::size_t index) const { return type_ == TYPE_ARRAY && index < arrayValue_.size(); }

// Needs no type check: the array is empty for the other types, so any index is out of range.
JSONValue* JSONValue::child(std::size_t index) const {
    return index < arrayValue_.size() ? arrayValue_[index] : nullptr;
}

bool JSONValue::hasChild(const char* name) const { return type_ == TYPE_OBJECT && objectValue_.count(name) != 0; }

// A null result can mean a missing name or a member stored as a null pointer; hasChild tells the
// two apart. The name itself must not be null.
JSONValue* JSONValue::child(const char* name) const {
    const auto found = objectValue_.find(name);
    return found == objectValue_.end() ? nullptr : found->second;
}

namespace {

// Writes text as a quoted JSON string. Bytes from 0x20 up, UTF-8 sequences included, go out
// unchanged unless they are a quote, backslash or slash; the parser turns the escapes back into
// the same bytes.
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
    // JSON has no notation for infinity or NaN, so such a number is written as null and reads back
    // as a null value, not a number.
    if (!std::isfinite(number.asDouble)) {
        out += "null";
        return;
    }
    // to_chars is independent of the process locale, unlike printf.
    const auto result =
        number.isDouble ? std::to_chars(buffer, buffer + sizeof buffer, number.asDouble, std::chars_format::general, 15)
                        : std::to_chars(buffer, buffer + sizeof buffer, number.asInteger);
    out.append(buffer, result.ptr);
}

// Each parse step starts with the cursor on its first character and leaves it just past the last
// one on success. After a failure the cursor position means nothing, as the whole parse is given
// up. The terminating NUL is what bounds the scans, so no step may move past it. A value returned
// by a step belongs to its caller.
class Parser {
public:
    explicit Parser(const char* text) : p_(text) {}

    JSONValue* parseDocument() {
        skipWhitespace();
        if (*p_ == '\0') return nullptr;
        // Held by a smart pointer because text after the value, as in "1 2", still makes the parse
        // fail and the tree must then be freed.
        std::unique_ptr<JSONValue> value(parseValue(0));
        if (!value) return nullptr;
        skipWhitespace();
        if (*p_ != '\0') return nullptr;
        return value.release();
    }

private:
    void skipWhitespace() {
        while (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n') ++p_;
    }

    // Matches without regard to ASCII case, so TRUE is accepted; word itself must be lower case.
    // What follows is left to the caller: "truex" fails because x is neither a separator nor the
    // end.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        for (std::size_t i = 0; i < n; ++i) {
            if (p_[i] == '\0') return false;
            char c = p_[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        p_ += n;
        return true;
    }

    // Expects whitespace to be skipped already. The depth is the number of arrays and objects
    // around this value, 0 at the top.
    JSONValue* parseValue(int depth) {
        const char c = *p_;
        if (c == '"') {
            ++p_;
            std::string text;
            if (!parseString(text)) return nullptr;
            return new JSONValue(text);
        }
        if (c == 't' || c == 'T') return literal("true") ? new JSONValue(true) : nullptr;
        if (c == 'f' || c == 'F') return literal("false") ? new JSONValue(false) : nullptr;
        if (c == 'n' || c == 'N') return literal("null") ? new JSONValue() : nullptr;
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
        if (c == '{' || c == '[') {
            // Bounds the recursion and with it the stack used. The 512th nested container is
            // entered at depth 511 and accepted; the next one arrives at depth 512 and is refused.
            if (depth >= JSON::MAX_DEPTH) return nullptr;
            return c == '{' ? parseObject(depth + 1) : parseArray(depth + 1);
        }
        return nullptr;
    }

    // Reads four hex digits, so "00e9" gives 233. It stops at the first character that is not one,
    // the NUL included, and so never reads past the end; the cursor moves only when all four are
    // good.
    bool readHex4(unsigned& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = p_[i] == '\0' ? -1 : util::hexDigitValue(p_[i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        p_ += 4;
        return true;
    }

    // Splits the code point into groups of six bits behind a lead byte that tells the length.
    // U+00E9 takes two bytes: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. Code 0 adds a real NUL
    // byte to the string.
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
        // The test for the backslash comes first, so that p_[1] is not read when the text ends
        // here.
        if (code >= 0xd800 && code <= 0xdbff && p_[0] == '\\' && p_[1] == 'u') {
            const char* mark = p_;
            p_ += 2;
            unsigned low;
            if (!readHex4(low)) return false;
            if (low >= 0xdc00 && low <= 0xdfff) {
                appendUtf8(out, 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00));
                return true;
            }
            p_ = mark;
        }
        if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
        appendUtf8(out, code);
        return true;
    }

    // Starts just past the opening quote and ends just past the closing one. Reaching the NUL
    // first means an unterminated string and fails.
    bool parseString(std::string& out) {
        while (true) {
            const char c = *p_;
            if (c == '\0') return false;
            ++p_;
            if (c == '"') return true;
            if (c == '\\') {
                const char e = *p_;
                if (e == '\0') return false;
                ++p_;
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
            // Raw control characters are refused except the tab, which is accepted unescaped. The
            // cast keeps UTF-8 bytes from counting as negative.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
            out += c;
        }
    }

    // Collects the digits without their sign, then applies fraction, exponent and sign in that
    // order, and last replaces the double view by the exactly rounded one.
    JSONValue* parseNumber() {
        JSONNumber number;
        const char* const start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        // A leading zero stands alone: for "012" the value ends after the 0, and the caller
        // refuses the text because a digit follows.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (*p_ >= '0' && *p_ <= '9') {
                number.multiply(10);
                number.addDigit(*p_ - '0');
                ++p_;
            }
        } else {
            return nullptr;
        }
        if (*p_ == '.') {
            ++p_;
            if (!(*p_ >= '0' && *p_ <= '9')) return nullptr;
            double fraction = 0.0;
            double place = 0.1;
            while (*p_ >= '0' && *p_ <= '9') {
                // For .25 this adds 2 * 0.1 and then 5 * 0.01.
                fraction += (*p_ - '0') * place;
                place *= 0.1;
                ++p_;
            }
            number.addFraction(fraction);
        }
        if (*p_ == 'e' || *p_ == 'E') {
            ++p_;
            bool negativeExponent = false;
            if (*p_ == '+' || *p_ == '-') {
                negativeExponent = *p_ == '-';
                ++p_;
            }
            if (!(*p_ >= '0' && *p_ <= '9')) return nullptr;
            // Beyond this many steps the double view is already infinite or 0
            // and the integer view 0, so the loop stops there.
            const long maxSteps = 1100;
            long exponent = 0;
            while (*p_ >= '0' && *p_ <= '9') {
                // The check before each step keeps the sum small however many digits follow: 99999
                // stops growing at 9999 and is then cut to 1100. The digits are still consumed.
                if (exponent < maxSteps) exponent = exponent * 10 + (*p_ - '0');
                ++p_;
            }
            if (exponent > maxSteps) exponent = maxSteps;
            for (long i = 0; i < exponent; ++i) {
                if (negativeExponent) {
                    number.divide(10);
                } else {
                    // A positive exponent leaves an integer an integer as long as it fits, so 1e3
                    // is written as 1000; a negative one makes it a double.
                    number.multiply(10);
                }
            }
        }
        // Comes last because addDigit adds its digit, which would move a number that is already
        // negative the wrong way.
        if (negative) number.multiply(-1);
        number.asDouble = correctlyRounded(start, p_, number.asDouble);
        return new JSONValue(number);
    }

    // The double nearest to the number's text. Summing digits and powers of
    // ten in doubles is off by a few units in the last place, so that a
    // written number would not read back as itself. Out of range, the summed
    // view already says whether it is infinite or zero.
    static double correctlyRounded(const char* first, const char* last, double summed) {
        double value = 0.0;
        const std::from_chars_result result = std::from_chars(first, last, value);
        // For 0.3 the sum 3 * 0.1 is 0.30000000000000004, while from_chars gives the double
        // nearest to 0.3. For 1e400 from_chars reports out of range, and the infinite sum is kept.
        return result.ec == std::errc() && result.ptr == last ? value : summed;
    }

    // Entered with the cursor on the opening brace; depth is already the level of the members.
    // Until a JSONValue is built from them, the members belong to this function, so each refusal
    // goes through cleanup.
    JSONValue* parseObject(int depth) {
        JSONObject members;
        auto cleanup = [&members] {
            for (auto& member : members) delete member.second;
            return nullptr;
        };
        bool first = true;
        while (true) {
            ++p_;  // past "{" or ","
            if (*p_ == '\0') return cleanup();
            skipWhitespace();
            if (*p_ == '\0') return cleanup();
            // An end brace is accepted here only straight after the opening one, so {} is valid
            // and a trailing comma as in {"a":1,} is refused.
            if (first && *p_ == '}') {
                ++p_;
                return new JSONValue(members);
            }
            first = false;
            // A member name must be a string: anything else is refused rather
            // than read as a quote.
            if (*p_ != '"') return cleanup();
            ++p_;
            std::string name;
            if (!parseString(name)) return cleanup();
            skipWhitespace();
            if (*p_ != ':') return cleanup();
            ++p_;
            skipWhitespace();
            JSONValue* value = parseValue(depth);
            if (value == nullptr) return cleanup();
            JSONValue*& slot = members[name];
            // A repeated name keeps its last value: {"a":1,"a":2} gives 2 and the first value is
            // freed here. For a new name the slot is null and the delete does nothing.
            delete slot;
            slot = value;
            skipWhitespace();
            if (*p_ == '}') {
                ++p_;
                return new JSONValue(members);
            }
            if (*p_ != ',') return cleanup();
        }
    }

    // Works as parseObject does, with the elements freed by cleanup on refusal. A trailing comma
    // as in [1,] fails because parseValue finds no value at the bracket.
    JSONValue* parseArray(int depth) {
        JSONArray elements;
        auto cleanup = [&elements] {
            for (JSONValue* element : elements) delete element;
            return nullptr;
        };
        bool first = true;
        while (true) {
            ++p_;  // past "[" or ","
            if (*p_ == '\0') return cleanup();
            skipWhitespace();
            if (*p_ == '\0') return cleanup();
            if (first && *p_ == ']') {
                ++p_;
                return new JSONValue(elements);
            }
            first = false;
            JSONValue* value = parseValue(depth);
            if (value == nullptr) return cleanup();
            elements.push_back(value);
            skipWhitespace();
            if (*p_ == ']') {
                ++p_;
                return new JSONValue(elements);
            }
            if (*p_ != ',') return cleanup();
        }
    }

    const char* p_;
};

}  // namespace

// Appends to out, so one buffer serves the whole tree. It recurses once per nesting level, which
// the parser limits for parsed trees but nothing limits for trees built by hand.
void JSONValue::stringifyTo(std::string& out) const {
    switch (type_) {
        case TYPE_NULL:
            out += "null";
            break;
        case TYPE_BOOL:
            out += boolValue_ ? "true" : "false";
            break;
        case TYPE_NUMBER:
            writeNumber(out, numberValue_);
            break;
        case TYPE_STRING:
            writeString(out, stringValue_);
            break;
        case TYPE_ARRAY: {
            out += '[';
            bool first = true;
            for (const JSONValue* element : arrayValue_) {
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
            // The map iterates in order of the names, so members come out sorted, not in the order
            // of the text they were read from.
            for (const auto& member : objectValue_) {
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

// Running out of memory is reported like invalid text, by null, so a caller cannot tell the two
// apart.
JSONValue* JSON::parse(const char* text) {
    if (text == nullptr) return nullptr;
    try {
        return Parser(text).parseDocument();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string JSON::stringify(const JSONValue* value) { return value == nullptr ? std::string() : value->stringify(); }

// A null object gives null, so lookups can be chained without a check between them: the result of
// findObjectChild may be passed straight on.
JSONValue* JSON::findChild(const JSONObject* object, const std::string& name) {
    if (object == nullptr) return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : found->second;
}

// A missing member and one of another type both give null. The pointer leads into the tree and is
// valid only as long as the value that holds it.
const JSONObject* JSON::findObjectChild(const JSONObject* object, const std::string& name) {
    const JSONValue* value = findChild(object, name);
    return value != nullptr && value->isObject() ? &value->asObject() : nullptr;
}

const JSONArray* JSON::findArrayChild(const JSONObject* object, const std::string& name) {
    const JSONValue* value = findChild(object, name);
    return value != nullptr && value->isArray() ? &value->asArray() : nullptr;
}
