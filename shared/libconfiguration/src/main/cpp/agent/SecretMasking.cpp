#include "agent/SecretMasking.h"

#include "agent/Configuration.h"

namespace agent {

const char* const HIDDEN_SECRET = "<hidden>";

namespace {

// Parts of variable and option names whose values are secrets.
const char* const SECRET_NAME_PARTS[] = {"TOKEN",      "SECRET",  "PASSWORD",    "PASSWD",     "PASSPHRASE",
                                         "CREDENTIAL", "APIKEY",  "API_KEY",     "PRIVATE_KEY", "ACCESS_KEY",
                                         "AUTH",       "COOKIE",  "SESSION_KEY", "_PWD"};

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
    std::string masked;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = optionText.find(',', begin);
        masked += maskSecrets(optionText.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos) return masked;
        masked += ',';
        begin = comma + 1;
    }
}

std::string maskCommandLine(const std::string& commandLine) {
    std::string masked;
    bool hideNext = false;
    std::size_t start = 0;
    while (start <= commandLine.size()) {
        std::size_t end = commandLine.find(' ', start);
        if (end == std::string::npos) end = commandLine.size();
        const std::string word = commandLine.substr(start, end - start);
        if (start > 0) masked += ' ';
        if (hideNext && !word.empty()) {
            masked += HIDDEN_SECRET;
            hideNext = false;
        } else {
            masked += maskSecrets(word);
            hideNext = !word.empty() && word[0] == '-' && word.find('=') == std::string::npos && isSecretName(word);
        }
        start = end + 1;
    }
    return masked;
}

}  // namespace agent
