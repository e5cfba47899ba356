#include "util/CredentialShape.h"

#include <cstring>

namespace util {
namespace secrets {

namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) { return isLower(c) || isUpper(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return isLetter(c) || c == '_'; }
bool isNameCharacter(char c) { return isNameStart(c) || isDigit(c); }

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

// Letters only: all lower case, all upper case or capitalised; at most
// LONGEST_WORD of them. The words that stand as settings' values are shorter
// ("localhost", "production", "development", "credentials"); a longer run of
// letters in a secret's place is a passphrase ("mysecretpassword"), and a
// passphrase's copies must not show.
constexpr std::size_t LONGEST_WORD = 12;

bool isPlainWord(const std::string& value, std::size_t begin, std::size_t end) {
    if (end <= begin || end - begin > LONGEST_WORD) return false;
    bool lower = false, upper = false;
    for (std::size_t i = begin; i < end; ++i) {
        if (!isLetter(value[i])) return false;
        if (i == begin) continue;
        lower = lower || isLower(value[i]);
        upper = upper || isUpper(value[i]);
    }
    return !(lower && upper) && !(upper && isLower(value[begin]));
}

// A word, or two joined by one '-', '_' or '.' ("instrumentation",
// "read-only", "john.doe"); or lower-case words joined by '+', a scheme's
// name ("mongodb+srv", "git+https").
bool isWordLike(const std::string& value) {
    const std::size_t joiner = value.find_first_of("-_.");
    if (joiner == std::string::npos) {
        if (isPlainWord(value, 0, value.size())) return true;
    } else if (isPlainWord(value, 0, joiner) && isPlainWord(value, joiner + 1, value.size())) {
        return true;
    }
    if (value.find('+') == std::string::npos) return false;
    for (std::size_t begin = 0; begin <= value.size();) {
        std::size_t end = value.find('+', begin);
        if (end == std::string::npos) end = value.size();
        if (!isPlainWord(value, begin, end) || !isLower(value[begin])) return false;
        begin = end + 1;
    }
    return true;
}

// A scheme alone ("postgres://", "https:"), or a URL that names no user. A
// scheme's letters are of one case: "Pw3x://..." is a password that holds
// "://".
bool isSchemeOrPlainUrl(const std::string& value) {
    std::size_t end = 0;
    bool lower = false, upper = false;
    while (end < value.size() && (isLetter(value[end]) || isDigit(value[end]) || std::strchr("+.-", value[end]))) {
        lower = lower || isLower(value[end]);
        upper = upper || isUpper(value[end]);
        ++end;
    }
    if (end == 0 || !isLetter(value[0]) || (lower && upper) || end == value.size() || value[end] != ':') return false;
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
    return !isNumber(value) && !isWordLike(value) && !isSchemeOrPlainUrl(value) && !isShellReference(value);
}

}  // namespace secrets
}  // namespace util
