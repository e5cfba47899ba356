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

char upperName(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : (c == '-' ? '_' : c); }

// The length of the secret name part that begins at position in text, or 0.
std::size_t secretPartAt(const std::string& text, std::size_t position) {
    for (const char* part : SECRET_NAME_PARTS) {
        const std::size_t length = std::strlen(part);
        if (position + length > text.size()) continue;
        std::size_t i = 0;
        while (i < length && upperName(text[position + i]) == part[i]) ++i;
        if (i == length) return length;
    }
    return 0;
}

// The end of the first secret-looking name in piece, or npos. The name runs on
// over further parts joined by '_' or '-' ("SECRET_ACCESS_KEY"), never over
// other characters: "tenanttokenS" ends after "token", whatever S is.
std::size_t secretNameEnd(const std::string& piece) {
    for (std::size_t begin = 0; begin < piece.size(); ++begin) {
        const std::size_t length = secretPartAt(piece, begin);
        if (length == 0) continue;
        std::size_t end = begin + length;
        while (end < piece.size() && upperName(piece[end]) == '_') {
            if (const std::size_t more = secretPartAt(piece, end + 1)) {
                end += 1 + more;
            } else if (const std::size_t own = secretPartAt(piece, end)) {
                end += own;  // "_PWD" holds its '_'
            } else {
                break;
            }
        }
        return end;
    }
    return std::string::npos;
}

// User information of URLs masked; a "name=" before a URL stays.
std::string maskUrls(const std::string& piece) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos || piece.find("://") < equals) return Configuration::maskUrlUserInfo(piece);
    return piece.substr(0, equals + 1) + Configuration::maskUrlUserInfo(piece.substr(equals + 1));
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

// Where the word that a secret name ends in ends ("authorization" after "auth").
std::size_t wordEnd(const std::string& piece, std::size_t position) {
    while (position < piece.size()) {
        const char c = upperName(piece[position]);
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) break;
        ++position;
    }
    return position;
}

bool isPieceBoundary(const std::string& text, std::size_t i) {
    const char c = text[i];
    if (c == ',') return true;
    if (std::strchr(" \t\n\r\v\f", c) == nullptr || c == '\0') return false;
    return i == 0 || text[i - 1] != '\\';
}

}  // namespace

std::string maskSecretText(const std::string& text) {
    std::string masked;
    bool hideNext = false;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = begin;
        while (end < text.size() && !isPieceBoundary(text, end)) ++end;
        const std::string piece = text.substr(begin, end - begin);
        if (!piece.empty()) {
            const std::size_t nameEnd = secretNameEnd(piece);
            std::size_t keep = nameEnd;
            if (keep != std::string::npos && keep < piece.size() && (piece[keep] == '=' || piece[keep] == ':')) ++keep;
            if (hideNext) {
                masked += HIDDEN_SECRET;
            } else if (nameEnd == std::string::npos) {
                masked += maskUrls(piece);
            } else {
                // Before the user information of a URL is masked: what it keeps
                // after an '@' may be the secret.
                masked += maskUrls(piece.substr(0, keep));
                if (keep < piece.size()) masked += HIDDEN_SECRET;
            }
            // A hidden piece may itself be a bare secret name ("--password --tenanttoken S")
            // or a separator standing alone ("tenanttoken : S").
            hideNext = nameEnd != std::string::npos ? mayBeSeparatorOnly(piece.substr(wordEnd(piece, nameEnd)))
                                                    : hideNext && !holdsLetterOrDigit(piece);
        }
        if (end < text.size()) masked += text[end];
        begin = end + 1;
    }
    return masked;
}

std::string maskValue(const std::string& name, const std::string& value) {
    return secretNameEnd(name) != std::string::npos ? std::string(HIDDEN_SECRET) : maskSecretText(value);
}

}  // namespace agent
