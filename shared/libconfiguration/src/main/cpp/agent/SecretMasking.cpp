#include "agent/SecretMasking.h"

#include <cstring>

#include "agent/Configuration.h"
#include "util/SecretValues.h"

namespace agent {

const char* const HIDDEN_SECRET = "<hidden>";

namespace {

// Words a secret-named name ends in, as upperName folds them.
const char* const SECRET_WORDS[] = {
    "TOKEN",       "TOKENS",     "SECRET",        "SECRETS", "PASSWORD", "PASSWORDS",   "PASSWD",
    "PASSPHRASE",  "CREDENTIAL", "CREDENTIALS",   "APIKEY",  "API_KEY",  "PRIVATE_KEY", "ACCESS_KEY",
    "SESSION_KEY", "AUTH",       "AUTHORIZATION", "COOKIE",  "COOKIES",  "BEARER",      "_PWD"};

// Words of an authorisation value that the secret follows ("Authorization: Basic S").
const char* const AUTHORIZATION_SCHEMES[] = {"BASIC", "BEARER", "DIGEST", "NEGOTIATE", "NTLM", "TOKEN"};

char upperName(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : (c == '-' ? '_' : c); }

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Whether the name text[begin, end) ends in word.
bool endsInWord(const std::string& text, std::size_t begin, std::size_t end, const char* word) {
    const std::size_t length = std::strlen(word);
    if (end - begin < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (upperName(text[end - length + i]) != word[i]) return false;
    }
    return true;
}

// Trailing '_' and '-' end no word ("tenanttoken_=" where a blank became '_').
bool endsInSecretWord(const std::string& text, std::size_t begin, std::size_t end) {
    while (end > begin && upperName(text[end - 1]) == '_') --end;
    for (const char* word : SECRET_WORDS) {
        if (endsInWord(text, begin, end, word)) return true;
    }
    return false;
}

// Whether the name beginning at begin is a step of a path ("/srv/auth",
// "dir/.token"): a '/' before it, with only name characters and dots between.
bool isInPath(const std::string& piece, std::size_t begin) {
    while (begin > 0 && (isNameCharacter(piece[begin - 1]) || piece[begin - 1] == '.')) --begin;
    return begin > 0 && piece[begin - 1] == '/';
}

// The end of the first secret-looking name in piece, or npos: a whole run of
// letters, digits, '_' and '-' that ends in a secret word, followed by no more
// than a separator (anything but '/' and '.', which make it a path or a file
// name), and no step of a path. "--auth-port", "tokenizer.js",
// "/var/log/auth" and "--cookie-secret-file" are no such names.
std::size_t secretNameEnd(const std::string& piece) {
    for (std::size_t begin = 0; begin < piece.size();) {
        if (!isNameCharacter(piece[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < piece.size() && isNameCharacter(piece[end])) ++end;
        const bool followedByPath = end < piece.size() && (piece[end] == '/' || piece[end] == '.');
        if (!followedByPath && endsInSecretWord(piece, begin, end) && !isInPath(piece, begin)) return end;
        begin = end;
    }
    return std::string::npos;
}

bool isAuthorizationScheme(const std::string& piece) {
    for (const char* scheme : AUTHORIZATION_SCHEMES) {
        if (piece.size() == std::strlen(scheme) && endsInWord(piece, 0, piece.size(), scheme)) return true;
    }
    return false;
}

// User information of the URLs in piece masked: only where a scheme ("x://")
// says a URL begins; what stands before it stays.
std::string maskUrls(const std::string& piece) {
    const std::size_t begin = Configuration::findUrlStart(piece, 0);
    if (begin == std::string::npos) return piece;
    return piece.substr(0, begin) + Configuration::maskUrlUserInfo(piece.substr(begin));
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether text holds an ASCII letter or digit outside percent escapes ("%3D").
bool holdsLetterOrDigit(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            i += 2;
        } else if (isLetterOrDigit(c)) {
            return true;
        }
    }
    return false;
}

// Whether what follows a secret name in its piece may be no more than a
// separator ("%3D", "&#61;", "\x3d", a quote, a look-alike of '=' or ':'
// outside ASCII, nothing at all): then the secret may stand in the next piece.
// Eight bytes hold every such separator; so does a text without a letter or
// digit. A '=' or ':' with a letter or digit right after it begins the value.
bool mayBeSeparatorOnly(const std::string& text) {
    if (!holdsLetterOrDigit(text)) return true;
    const bool valueFollows = text.size() > 1 && (text[0] == '=' || text[0] == ':') && isLetterOrDigit(text[1]);
    return text.size() <= 8 && !valueFollows;
}

bool isPieceBoundary(const std::string& text, std::size_t i) {
    const char c = text[i];
    if (c == ',') return true;
    if (std::strchr(" \t\n\r\v\f", c) == nullptr || c == '\0') return false;
    return i == 0 || text[i - 1] != '\\';
}

}  // namespace

std::string maskSecretText(const std::string& text) {
    // The held values first: one that holds white space or ',' is hidden whole.
    std::string redacted = text;
    util::secrets::redact(redacted);
    return maskNamedSecrets(redacted);
}

std::string maskNamedSecrets(const std::string& text) {
    std::string masked;
    bool hideNext = false;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = begin;
        while (end < text.size() && !isPieceBoundary(text, end)) ++end;
        // User information first: a password may hold what reads as a name ("u:xauth:S@h").
        const std::string piece = maskUrls(text.substr(begin, end - begin));
        if (!piece.empty()) {
            const std::size_t nameEnd = secretNameEnd(piece);
            std::size_t keep = nameEnd;
            if (keep != std::string::npos && keep < piece.size() && (piece[keep] == '=' || piece[keep] == ':')) ++keep;
            if (hideNext) {
                masked += HIDDEN_SECRET;
            } else if (nameEnd == std::string::npos) {
                masked += piece;
            } else {
                masked += piece.substr(0, keep);
                if (keep < piece.size()) masked += HIDDEN_SECRET;
            }
            // A hidden piece may itself be a bare secret name ("--password --tenanttoken S")
            // or a separator standing alone ("tenanttoken : S").
            // A hidden authorisation scheme ("Bearer") is followed by its secret.
            hideNext = nameEnd != std::string::npos
                           ? mayBeSeparatorOnly(piece.substr(nameEnd))
                           : hideNext && (!holdsLetterOrDigit(piece) || isAuthorizationScheme(piece));
        }
        if (end < text.size()) masked += text[end];
        begin = end + 1;
    }
    return masked;
}

std::string maskValue(const std::string& name, const std::string& value) {
    return isSecretName(name) ? std::string(HIDDEN_SECRET) : maskSecretText(value);
}

bool isSecretName(const std::string& name) {
    std::size_t begin = name.size();
    while (begin > 0 && isNameCharacter(name[begin - 1])) --begin;
    return endsInSecretWord(name, begin, name.size());
}

bool holdsSecretItem(const std::string& value) {
    if (maskNamedSecrets(value) != value) return true;
    // A second item whose value the option text took away ("x=T;tenanttoken=S" read as "T;tenanttoken").
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (std::strchr(" \t\n\r\v\f,;", value[i]) == nullptr || value[i] == '\0') continue;
        std::size_t end = i + 1;
        while (end < value.size() && std::strchr(" \t\n\r\v\f,;", value[end]) == nullptr) ++end;
        const std::string piece = value.substr(i + 1, end - i - 1);
        // The name opens the piece (after dashes or a quote): "a b/token" is a path.
        std::size_t begin = 0;
        while (begin < piece.size() && std::strchr("-\"'`", piece[begin]) != nullptr) ++begin;
        std::size_t run = begin;
        while (run < piece.size() && isNameCharacter(piece[run])) ++run;
        if (run != begin && secretNameEnd(piece) == run) return true;
        i = end - 1;
    }
    return false;
}

}  // namespace agent
