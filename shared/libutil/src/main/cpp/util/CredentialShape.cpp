#include "util/CredentialShape.h"

#include <cstring>

namespace util {
namespace secrets {

namespace {

// Words of eight characters or more that settings hold and that the plain word
// rule misses: schemes with a '+', longer words the agent's own lines hold.
const char* const ORDINARY_WORDS[] = {"mongodb+srv",   "git+https",      "communication", "configuration",
                                      "authorization", "authentication", "administrator"};

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) { return isLower(c) || isUpper(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return isLetter(c) || c == '_'; }
bool isNameCharacter(char c) { return isNameStart(c) || isDigit(c); }

bool equalsIgnoringCase(const std::string& text, const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = isUpper(text[i]) ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i]) return false;
    }
    return true;
}

// A decimal number: sign, digits with '.', ',' or '_' among them.
bool isNumber(const std::string& value) {
    std::size_t i = value[0] == '-' || value[0] == '+' ? 1 : 0;
    bool digit = false;
    for (; i < value.size(); ++i) {
        if (isDigit(value[i])) {
            digit = true;
        } else if (std::strchr(".,_", value[i]) == nullptr) {
            return false;
        }
    }
    return digit;
}

// Letters only: all lower case, all upper case or capitalised.
bool isPlainWord(const std::string& value) {
    if (value.size() > 12) return false;
    bool lower = false, upper = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!isLetter(value[i])) return false;
        if (i == 0) continue;
        lower = lower || isLower(value[i]);
        upper = upper || isUpper(value[i]);
    }
    return !(lower && upper) && !(upper && isLower(value[0]));
}

// A scheme alone ("postgres://", "https:"), or a URL that names no user.
bool isSchemeOrPlainUrl(const std::string& value) {
    std::size_t end = 0;
    while (end < value.size() && (isLetter(value[end]) || isDigit(value[end]) || std::strchr("+.-", value[end]))) ++end;
    if (end == 0 || !isLetter(value[0]) || end == value.size() || value[end] != ':') return false;
    if (end + 1 == value.size()) return true;
    if (value.compare(end, 3, "://") != 0) return false;
    return value.find('@', end) == std::string::npos;
}

}  // namespace

bool isShellReference(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && std::strchr("\"'", text[begin]) != nullptr) ++begin;
    if (begin + 1 >= text.size() || text[begin] != '$') return false;
    const char next = text[begin + 1];
    if (next == '{') return begin + 2 < text.size() && isNameStart(text[begin + 2]);
    if (next == '(') return begin + 2 < text.size() && isLower(text[begin + 2]);
    if (!isNameStart(next)) return false;
    // "$NAME" alone, closing quotes aside: "$abc;def" is a value that begins with '$'.
    std::size_t end = begin + 1;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    while (end < text.size() && std::strchr("\"'", text[end]) != nullptr) ++end;
    return end == text.size();
}

bool isCredentialShaped(const std::string& value) {
    if (value.size() < CREDENTIAL_MINIMUM_LENGTH) return false;
    if (isNumber(value) || isPlainWord(value) || isSchemeOrPlainUrl(value) || isShellReference(value)) return false;
    for (const char* word : ORDINARY_WORDS) {
        if (equalsIgnoringCase(value, word)) return false;
    }
    return true;
}

}  // namespace secrets
}  // namespace util
