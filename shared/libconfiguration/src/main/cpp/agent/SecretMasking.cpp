#include "agent/SecretMasking.h"

#include <cstring>

#include "agent/Configuration.h"

namespace agent {

const char* const HIDDEN_SECRET = "<hidden>";

namespace {

// Parts of variable and option names whose values are secrets.
const char* const SECRET_NAME_PARTS[] = {"TOKEN",      "SECRET", "PASSWORD",    "PASSWD",      "PASSPHRASE",
                                         "CREDENTIAL", "APIKEY", "API_KEY",     "PRIVATE_KEY", "ACCESS_KEY",
                                         "AUTH",       "COOKIE", "SESSION_KEY", "_PWD"};

// The pieces of text between separators, each masked in order, joined again.
template <class Mask>
std::string maskPieces(const std::string& text, char separator, Mask mask) {
    std::string masked;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (start > 0) masked += separator;
        masked += mask(text.substr(start, end - start));
        start = end + 1;
    }
    return masked;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool isSecretName(const std::string& name) {
    std::string upper;
    for (char c : name) {
        if (upper.empty() && c == '-') continue;
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : (c == '-' ? '_' : c);
    }
    for (const char* part : SECRET_NAME_PARTS) {
        if (upper.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string maskTextAfterSecretName(const std::string& text) {
    const std::string shown = Configuration::maskUrlUserInfo(text);
    // A secret-looking word followed by one of the separators a mistyped item
    // may hold: everything after that separator is its value.
    for (std::size_t begin = 0; begin < shown.size();) {
        if (!isNameCharacter(shown[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < shown.size() && isNameCharacter(shown[end])) ++end;
        if (end + 1 < shown.size() && shown[end] != '\0' && std::strchr("=: \t", shown[end]) != nullptr &&
            isSecretName(shown.substr(begin, end - begin))) {
            return shown.substr(0, end + 1) + Configuration::maskSecret(shown.substr(end + 1));
        }
        begin = end;
    }
    return shown;
}

std::string maskValue(const std::string& name, const std::string& value) {
    if (isSecretName(name)) return HIDDEN_SECRET;
    return Configuration::maskUrlUserInfo(value);
}

std::string maskSecrets(const std::string& assignment) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) return Configuration::maskUrlUserInfo(assignment);
    return assignment.substr(0, equals + 1) + maskValue(assignment.substr(0, equals), assignment.substr(equals + 1));
}

std::string maskOptionText(const std::string& optionText) {
    return maskPieces(optionText, ',', [](const std::string& item) {
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos && isSecretName(item.substr(0, equals))) return maskSecrets(item);
        return maskTextAfterSecretName(item);
    });
}

std::string maskCommandLine(const std::string& commandLine) {
    bool hideNext = false;
    return maskPieces(commandLine, ' ', [&hideNext](const std::string& word) {
        if (hideNext && !word.empty()) {
            hideNext = false;
            return std::string(HIDDEN_SECRET);
        }
        hideNext = !word.empty() && word[0] == '-' && word.find('=') == std::string::npos && isSecretName(word);
        return maskSecrets(word);
    });
}

}  // namespace agent
