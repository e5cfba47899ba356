#include "util/UrlPasswordMasking.h"

#include <cstddef>

namespace util {

const char* const MASKED_PASSWORD = "****";

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoreCase(const std::string& text, size_t at, const char* word) {
    for (size_t i = 0; word[i] != '\0'; ++i) {
        if (at + i >= text.size() || lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

// Separators a parameter name may follow.
bool isParameterStart(char c) { return c == ';' || c == '?' || c == '&' || c == ':' || c == ' ' || c == ','; }
bool isParameterEnd(char c) { return c == ';' || c == '&' || c == ',' || c == ' '; }

// "user:secret@" of every authority after "://" becomes "user:****@".
std::string maskUserInfo(const std::string& url) {
    std::string masked;
    size_t copied = 0;
    size_t scheme = url.find("://");
    while (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        // A "://" inside a password already masked is no authority of its own.
        if (scheme < copied) {
            scheme = url.find("://", start);
            continue;
        }
        size_t end = url.find_first_of("/?#;", start);
        if (end == std::string::npos) end = url.size();
        const size_t at = end > start ? url.rfind('@', end - 1) : std::string::npos;
        const size_t colon = url.find(':', start);
        if (at != std::string::npos && at >= start && colon < at) {
            masked.append(url, copied, colon + 1 - copied);
            masked += MASKED_PASSWORD;
            copied = at;
        }
        scheme = url.find("://", start);
    }
    masked.append(url, copied, std::string::npos);
    return masked;
}

}  // namespace

std::string maskUrlPasswords(const std::string& url) {
    const std::string text = maskUserInfo(url);
    std::string masked;
    masked.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const bool atName = i == 0 || isParameterStart(text[i - 1]);
        size_t nameLength = 0;
        if (atName) {
            if (startsWithIgnoreCase(text, i, "password")) {
                nameLength = 8;
            } else if (startsWithIgnoreCase(text, i, "pwd")) {
                nameLength = 3;
            }
        }
        size_t equals = i + nameLength;
        while (nameLength != 0 && equals < text.size() && text[equals] == ' ') ++equals;
        if (nameLength == 0 || equals >= text.size() || text[equals] != '=') {
            masked += text[i++];
            continue;
        }
        size_t valueEnd = equals + 1;
        while (valueEnd < text.size() && !isParameterEnd(text[valueEnd])) ++valueEnd;
        masked.append(text, i, equals + 1 - i);
        if (valueEnd > equals + 1) masked += MASKED_PASSWORD;
        i = valueEnd;
    }
    return masked;
}

}  // namespace util
