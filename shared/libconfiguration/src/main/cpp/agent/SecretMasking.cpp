#include "agent/SecretMasking.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "agent/Configuration.h"
#include "util/CredentialShape.h"
#include "util/SecretValues.h"

namespace agent {

const char* const HIDDEN_SECRET = "<hidden>";

namespace {

// Words a secret-named name ends in, as upperName folds them.
const char* const SECRET_WORDS[] = {"TOKEN",     "TOKENS",        "SECRET",      "SECRETS",    "PASSWORD",
                                    "PASSWORDS", "PASSWD",        "PASSPHRASE",  "CREDENTIAL", "CREDENTIALS",
                                    "APIKEY",    "API_KEY",       "PRIVATE_KEY", "ACCESS_KEY", "SESSION_KEY",
                                    "AUTH",      "AUTHORIZATION", "COOKIE",      "COOKIES",    "BEARER"};

// Words that end a secret-named name only as a word of their own ("PWD", "Pwd",
// "DB_PWD", "smtpPass", "SMTP_PASS"), never inside another ("OLDPWD", "BYPASS",
// "_pgpass"): the keywords of connection strings.
const char* const WHOLE_SECRET_WORDS[] = {"PWD", "PASS"};

// A key as a word of its own ends a secret-named name ("AccountKey",
// "SharedAccessKey", "AZURE_STORAGE_KEY"), but such names name files, sort
// and cache keys as often: a value that is plainly a path or an ordinary word
// stays shown ("--signing-key key.pem", "--sort-key name").
const char* const KEY_WORD = "KEY";

// Query parameters whose values are signatures in every URL ("?sv=1&sig=S",
// "X-Amz-Signature=S", "X-Goog-Signature=S"): the whole name, or one ending in
// this word.
const char* const SIGNATURE_PARAMETER = "SIG";
const char* const SIGNATURE_WORD = "SIGNATURE";

// Words a name holds as a word of its own when its value may be an
// authorisation ("PROXY_AUTH_HEADER=Basic S", "x-auth-header: Bearer S").
const char* const AUTHORIZATION_NAME_WORDS[] = {"AUTH", "AUTHORIZATION"};

// Words that end the names of keys in settings files that a reader would call
// secret, beyond the secret words (the support archive's files only; as
// options and arguments they name files as often: "--signing-key key.pem").
const char* const ARCHIVE_KEY_WORDS[] = {"SECRET_KEY",     "SECRETKEY",     "SECRET_KEY_BASE", "SECRETKEYBASE",
                                         "ENCRYPTION_KEY", "ENCRYPTIONKEY", "SIGNING_KEY",     "SIGNINGKEY",
                                         "MASTER_KEY",     "MASTERKEY",     "HMAC_KEY",        "HMACKEY"};

// Words of an authorisation value that the secret follows ("Authorization: Basic S").
const char* const AUTHORIZATION_SCHEMES[] = {"BASIC", "BEARER", "DIGEST", "NEGOTIATE", "NTLM", "TOKEN"};

// What stands for white space and ',' inside a quoted value while a text is
// masked, in the order of QUOTED_ORIGINALS: no piece boundary; restored after.
const char QUOTED_BLANK = '\x11';
const char QUOTED_COMMA = '\x17';
const char QUOTED_ORIGINALS[] = " \t\n\r\v\f,";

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

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

// Whether the name text[begin, end) ends in word as a word of its own: the
// whole name, or after '_', '-' or a lower-case letter that an upper-case one follows.
bool endsInWholeWord(const std::string& text, std::size_t begin, std::size_t end, const char* word) {
    const std::size_t length = std::strlen(word);
    if (!endsInWord(text, begin, end, word)) return false;
    const std::size_t start = end - length;
    return start == begin || upperName(text[start - 1]) == '_' ||
           (isLowerLetter(text[start - 1]) && isUpperLetter(text[start]));
}

// The end of a name without trailing '_' and '-' ("tenanttoken_=" where a
// blank became '_') and the 's' of a list of keys, named as one is ("api_keys").
std::size_t nameWordEnd(const std::string& text, std::size_t begin, std::size_t end) {
    while (end > begin && upperName(text[end - 1]) == '_') --end;
    if (end > begin && upperName(text[end - 1]) == 'S' && endsInWord(text, begin, end - 1, KEY_WORD)) --end;
    return end;
}

// Whether the name ends in a word whose values are secrets whatever they
// look like. archive: the archive's key words count too.
bool endsInStrongSecretWord(const std::string& text, std::size_t begin, std::size_t end, bool archive) {
    end = nameWordEnd(text, begin, end);
    for (const char* word : SECRET_WORDS) {
        if (endsInWord(text, begin, end, word)) return true;
    }
    for (const char* word : WHOLE_SECRET_WORDS) {
        if (endsInWholeWord(text, begin, end, word)) return true;
    }
    if (!archive) return false;
    for (const char* word : ARCHIVE_KEY_WORDS) {
        if (endsInWord(text, begin, end, word)) return true;
    }
    return false;
}

// Whether the name is secret-named by KEY_WORD alone.
bool endsInKeyWordOnly(const std::string& text, std::size_t begin, std::size_t end, bool archive) {
    return endsInWholeWord(text, begin, nameWordEnd(text, begin, end), KEY_WORD) &&
           !endsInStrongSecretWord(text, begin, end, archive);
}

bool endsInSecretWord(const std::string& text, std::size_t begin, std::size_t end, bool archive) {
    return endsInStrongSecretWord(text, begin, end, archive) ||
           endsInWholeWord(text, begin, nameWordEnd(text, begin, end), KEY_WORD);
}

// Whether the name text[begin, end) holds word as a word of its own: bounded
// by the name's ends, '_', '-' or a change from lower to upper case
// ("PROXY_AUTH_HEADER", "proxyAuthHeader").
bool holdsWholeWord(const std::string& text, std::size_t begin, std::size_t end, const char* word) {
    const std::size_t length = std::strlen(word);
    for (std::size_t at = begin; at + length <= end; ++at) {
        if (!endsInWholeWord(text, begin, at + length, word)) continue;
        const std::size_t after = at + length;
        if (after == end || upperName(text[after]) == '_' ||
            (isLowerLetter(text[after - 1]) && isUpperLetter(text[after]))) {
            return true;
        }
    }
    return false;
}

// Whether the name text[begin, end) is a query parameter that holds a
// signature: after '?', '&' or ';' (also of "&amp;"), before '=' ("sig=S",
// "X-Amz-Signature=S").
bool isSignatureParameter(const std::string& text, std::size_t begin, std::size_t end) {
    if (begin == 0 || std::strchr("?&;", text[begin - 1]) == nullptr || text[begin - 1] == '\0' || end >= text.size() ||
        text[end] != '=') {
        return false;
    }
    return (end - begin == std::strlen(SIGNATURE_PARAMETER) && endsInWord(text, begin, end, SIGNATURE_PARAMETER)) ||
           endsInWholeWord(text, begin, end, SIGNATURE_WORD);
}

// Whether the name beginning at begin is a step of a path ("/srv/auth",
// "dir/.token"): a '/' before it, with only name characters and dots between.
bool isInPath(const std::string& piece, std::size_t begin) {
    while (begin > 0 && (isNameCharacter(piece[begin - 1]) || piece[begin - 1] == '.')) --begin;
    return begin > 0 && piece[begin - 1] == '/';
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What may stand between a name and its value, as typed, escaped or encoded
// (hex digits in either case), and whether it assigns (a quote only opens a
// value; ">" ends an XML element's name). Any byte outside ASCII is a
// look-alike ("\uFF1D", a no-break space).
struct SeparatorForm {
    const char* text;  // as typed, letters in lower case
    bool assigns;
};
// clang-format off
const SeparatorForm SEPARATOR_FORMS[] = {
    {"=", true}, {":", true}, {">", true}, {"%3d", true}, {"%3a", true}, {"&#61;", true}, {"&#58;", true},
    {"&#x3d;", true}, {"&#x3a;", true}, {"\\x3d", true}, {"\\x3a", true}, {"\\u003d", true}, {"\\u003a", true},
    {"\\ ", true}, {"\"", false}, {"'", false}, {"`", false}, {"%22", false}, {"%27", false}, {"&quot;", false},
    {"\\\"", false}, {"\\'", false}};
// clang-format on

// White space that stands inside one piece: inside one argument of a command
// line (agent/ProcessCommandLine.cpp) or inside a quoted value (held whole).
bool isInnerWhiteSpace(char c) { return (c >= '\x01' && c <= '\x06') || (c >= QUOTED_BLANK && c <= QUOTED_COMMA); }

bool startsWithIgnoringCase(const std::string& text, std::size_t at, const char* form) {
    for (std::size_t i = 0; form[i] != '\0'; ++i) {
        if (at + i >= text.size()) return false;
        const char c =
            text[at + i] >= 'A' && text[at + i] <= 'Z' ? static_cast<char>(text[at + i] - 'A' + 'a') : text[at + i];
        if (c != form[i]) return false;
    }
    return true;
}

// The length of the run of separator forms at text[at]; assigns tells whether
// one of them assigns.
std::size_t separatorRun(const std::string& text, std::size_t at, bool* assigns) {
    std::size_t end = at;
    *assigns = false;
    while (end < text.size()) {
        if (static_cast<unsigned char>(text[end]) >= 0x80) {
            *assigns = true;
            ++end;
            continue;
        }
        // White space inside one piece separates; escaped ("auth\\ S") it assigns.
        const bool escaped = text[end] == '\\' && end + 1 < text.size() && isInnerWhiteSpace(text[end + 1]);
        if (escaped || isInnerWhiteSpace(text[end])) {
            *assigns = *assigns || escaped;
            end += escaped ? 2 : 1;
            continue;
        }
        bool matched = false;
        for (const SeparatorForm& form : SEPARATOR_FORMS) {
            if (!startsWithIgnoringCase(text, end, form.text)) continue;
            end += std::strlen(form.text);
            *assigns = *assigns || form.assigns;
            matched = true;
            break;
        }
        if (!matched) break;
    }
    return end - at;
}

// Whether the name text[begin, end) holds an authorisation word of its own
// without ending in a secret word: its value is a secret where it is an
// authorisation ("PROXY_AUTH_HEADER=Basic S"), not otherwise ("--auth-port 80").
bool namesAuthorization(const std::string& text, std::size_t begin, std::size_t end, bool archive) {
    if (endsInSecretWord(text, begin, end, archive)) return false;
    for (const char* word : AUTHORIZATION_NAME_WORDS) {
        if (holdsWholeWord(text, begin, end, word)) return true;
    }
    return false;
}

// Whether the value of the name text[begin, end) that begins at valueBegin
// in the same piece is none of its kind (defined below, beside the kinds).
bool holdsNoValueOfItsKind(const std::string& text, std::size_t begin, std::size_t end, std::size_t valueBegin,
                           bool archive);

// The first secret-looking name in piece: a whole run of letters, digits, '_'
// and '-' that ends in a secret word (or holds an authorisation word, or is a
// signature's query parameter) and is followed by the end of the piece or a
// separator ("--auth-port", "tokenizer.js", "token)}" and
// "--cookie-secret-file" hold none). A step of a path ("/var/log/auth") is a
// name only where it assigns ("/tenanttoken=S"); a name whose value in the
// piece is none of its kind ("AccountKey=dev;Password=S") is passed over. Its
// bounds, or false.
bool findSecretName(const std::string& piece, std::size_t* nameBegin, std::size_t* nameEnd, bool archive = false) {
    for (std::size_t begin = 0; begin < piece.size();) {
        if (!isNameCharacter(piece[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < piece.size() && isNameCharacter(piece[end])) ++end;
        bool assigns = false;
        const std::size_t run = end == piece.size() ? 0 : separatorRun(piece, end, &assigns);
        const bool separated = end == piece.size() || run != 0;
        const bool named = endsInSecretWord(piece, begin, end, archive) ||
                           namesAuthorization(piece, begin, end, archive) || isSignatureParameter(piece, begin, end);
        if (separated && named && (assigns || !isInPath(piece, begin)) &&
            !holdsNoValueOfItsKind(piece, begin, end, end + run, archive)) {
            *nameBegin = begin;
            *nameEnd = end;
            return true;
        }
        begin = end;
    }
    return false;
}

bool isAuthorizationScheme(const std::string& piece) {
    for (const char* scheme : AUTHORIZATION_SCHEMES) {
        if (piece.size() == std::strlen(scheme) && endsInWord(piece, 0, piece.size(), scheme)) return true;
    }
    return false;
}

// Whether a piece is another option ("--port", "-v") rather than the value of
// the flag before it.
bool isFlag(const std::string& piece) {
    const std::size_t dashes = piece.compare(0, 2, "--") == 0 ? 2 : 1;
    return piece.size() > dashes && piece[0] == '-' && isAsciiLetter(piece[dashes]);
}

// A value as held: quotes around it (as typed or encoded) dropped.
std::string unquoted(const std::string& value) {
    static const char* const QUOTES[] = {"\"", "'", "`", "(", ")", "%22", "%27", "%2c", "\\\"", "\\'"};
    std::size_t begin = 0, end = value.size();
    for (bool more = true; more;) {
        more = false;
        for (const char* quote : QUOTES) {
            const std::size_t length = std::strlen(quote);
            if (begin + length <= end && startsWithIgnoringCase(value, begin, quote)) {
                begin += length;
                more = true;
            }
            if (end >= begin + length && startsWithIgnoringCase(value, end - length, quote)) {
                end -= length;
                more = true;
            }
        }
    }
    return value.substr(begin, end - begin);
}

// Where a value that goes on with another item ends ("S;port=1", "S&x=1",
// "S port=1" inside one argument), or the last item of a list that closes
// with its separator ("S;"): at the first ';', '&' ("&amp;" too) or blank
// that a name and '=' follow, or at a last ';' or '&'; else at a '#' (a query's last value
// before the URL's fragment: "S#top"); npos where none does ("p;ss", "w1 w2 w3").
std::size_t itemEnd(const std::string& value) {
    std::size_t fragment = std::string::npos;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const bool separator = value[at] != '\0' && std::strchr(";& #", value[at]) != nullptr;
        if (!separator && !isInnerWhiteSpace(value[at])) continue;
        if (value[at] == '#') {
            fragment = std::min(fragment, at);
            continue;
        }
        if (at + 1 == value.size() && (value[at] == ';' || value[at] == '&')) return at;
        std::size_t end = at + 1;
        while (end < value.size() && isNameCharacter(value[end])) ++end;
        // A query written into HTML separates with "&amp;".
        const bool escaped = value[at] == ';' && at >= 4 && value.compare(at - 4, 4, "&amp") == 0;
        if (end > at + 1 && end < value.size() && value[end] == '=') return escaped ? at - 4 : at;
    }
    return fragment;
}

// A quoted value as the user meant it: a backslash before a quote or a
// backslash, and the quote doubled, stand for the one character
// (w1 \"w2\" w3; ADO's w1 ""w2"" w3; JSON's w1\\w2).
std::string unescaped(const std::string& bare, char quote) {
    std::string text;
    for (std::size_t i = 0; i < bare.size(); ++i) {
        const char next = i + 1 < bare.size() ? bare[i + 1] : '\0';
        const bool escape = bare[i] == '\\' && (next == '"' || next == '\'' || next == '\\');
        if (escape || (bare[i] == quote && next == quote)) ++i;
        text += bare[i];
    }
    return text;
}

// Holds bare, what written holds inside its quotes, and where written was
// quoted, bare with its escapes resolved. The opening quote may have been
// read as the name's separator ("password=\"S\"" gives S").
void keepUnquoted(std::vector<std::string>* found, const std::string& written, const std::string& bare) {
    found->push_back(bare);
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    const char quote = isQuote(written.front()) ? written.front() : isQuote(written.back()) ? written.back() : '\0';
    if (quote == '\0' || written == bare) return;
    const std::string meant = unescaped(bare, quote);
    if (meant != bare) found->push_back(meant);
}

// A value as held: as it stands and unquoted (a quoted one also with its
// escapes resolved), and up to another item that follows it (a connection
// string's "S" of "S;port=1"), as other texts show it. An element of a list
// or object ("[\"S\"", "\"S\"]}", "{\"k\":\"S\"") is held without its brackets,
// quotes and member name.
void keep(std::vector<std::string>* found, const std::string& value) {
    if (found == nullptr || value.empty()) return;
    const std::size_t open = value.find_first_not_of("[{");
    const std::size_t close = value.find_last_not_of("]}");
    if (open == std::string::npos) return;
    if (open != 0 || close + 1 != value.size()) {
        std::string element = value.substr(open, close + 1 - open);
        const std::size_t member = element.find("\":");
        if (!element.empty() && element[0] == '"' && member != std::string::npos) element.erase(0, member + 2);
        keep(found, element);
        return;
    }
    found->push_back(value);
    const std::string bare = unquoted(value);
    if (bare != value && !bare.empty()) keepUnquoted(found, value, bare);
    const std::size_t end = itemEnd(bare);
    if (end == std::string::npos || end == 0) return;
    const std::string item = unquoted(bare.substr(0, end));
    keepUnquoted(found, bare.substr(0, end), item);
    // A braced value of a connection string ("PWD={S};") without its brace.
    if (item.size() > 1 && item.back() == '}') found->push_back(item.substr(0, item.size() - 1));
}

// The password of an Oracle connect descriptor "user/S@host" after a JDBC
// driver's name ("jdbc:oracle:thin:scott/S@db:1521:orcl") as "****"; the
// last '@' of the piece ends it (a password may hold one).
std::string maskOraclePasswords(const std::string& piece, std::vector<std::string>* found) {
    static const char PREFIX[] = "jdbc:oracle:";
    for (std::size_t begin = 0; begin < piece.size(); ++begin) {
        if (!startsWithIgnoringCase(piece, begin, PREFIX)) continue;
        const std::size_t user = piece.find(':', begin + std::strlen(PREFIX));
        const std::size_t slash = user == std::string::npos ? user : piece.find('/', user + 1);
        const std::size_t end = piece.rfind('@');
        if (slash == std::string::npos || end == std::string::npos || end <= slash + 1 || slash == user + 1) break;
        for (std::size_t i = user + 1; i < slash; ++i) {
            if (!isNameCharacter(piece[i]) && piece[i] != '.') return piece;
        }
        const std::string password = piece.substr(slash + 1, end - slash - 1);
        if (util::secrets::isShellReference(password)) break;
        keep(found, password);
        return piece.substr(0, slash + 1) + "****" + piece.substr(end);
    }
    return piece;
}

// The next URL that piece holds after the "scheme://" that ends at start: a
// scheme that stands in this URL's password ("u:ab://cd@h", where the text
// from start to it is a user and ':', and an '@' follows) is none.
std::size_t nextUrlStart(const std::string& piece, std::size_t start) {
    std::size_t next = Configuration::findUrlStart(piece, start);
    while (next != std::string::npos) {
        const std::size_t colon = piece.find(':', start);
        const bool inPassword = colon < next && piece.find_first_of("/?#@,; \t", start) >= next &&
                                piece.find('@', next) != std::string::npos;
        if (!inPassword) break;
        next = Configuration::findUrlStart(piece, piece.find("://", next) + 3);
    }
    return next;
}

// User information of the URLs in piece masked where it holds a password
// (after "scheme://"; "mysql://root@h" stays): "****" up to the last '@'
// before the next URL. A host's port followed by a path with an '@'
// ("http://localhost:3000/@vite") and a shell reference ("u:${PW}@h") are no
// passwords. A user alone is masked where it is a token ("ghp_...@github.com"),
// its user information ending before the first '/', '?' or '#' (a held URL's
// at the same last '@').
std::string maskUrlPasswordsInText(const std::string& piece, std::vector<std::string>* found) {
    std::string masked;
    std::size_t copied = 0;
    for (std::size_t begin = Configuration::findUrlStart(piece, 0); begin != std::string::npos;) {
        const std::size_t start = piece.find("://", begin) + 3;
        const std::size_t next = nextUrlStart(piece, start);
        const std::size_t bound = next == std::string::npos ? piece.size() : next;
        const Configuration::UserInfo info = Configuration::userInfoOf(piece, begin, bound);
        const std::size_t at = info.at, colon = info.colon;
        const std::size_t before = copied;
        if (colon != std::string::npos && piece.find_first_of("/?#", start) > colon) {
            std::size_t portEnd = colon + 1;
            while (portEnd < at && piece[portEnd] >= '0' && piece[portEnd] <= '9') ++portEnd;
            const bool port = portEnd > colon + 1 && std::strchr("/?#", piece[portEnd]) != nullptr;
            const std::string password = piece.substr(colon + 1, at - colon - 1);
            if (!port && !password.empty() && !util::secrets::isShellReference(password)) {
                masked.append(piece, copied, start - copied);
                masked += "****";
                copied = at;
                keep(found, password);
            }
        }
        if (copied == before && at != std::string::npos) {
            const std::size_t authorityEnd = std::min(piece.find_first_of("/?#", start), bound);
            const Configuration::UserInfo userInfo = Configuration::userInfoOf(piece, begin, authorityEnd);
            const std::string user = userInfo.at != std::string::npos && userInfo.colon == std::string::npos
                                         ? piece.substr(start, userInfo.at - start)
                                         : std::string();
            if (util::secrets::isCredentialShaped(user)) {
                // A held URL (the agent's own proxy, read to its last '@') is
                // masked as it was read: its user may hold '@', '/' or '#'.
                std::string redacted;
                const bool held =
                    at > userInfo.at && util::secrets::redactInto(piece.data() + begin, bound - begin, redacted);
                const std::size_t end = held ? at : userInfo.at;
                masked.append(piece, copied, start - copied);
                masked += "****";
                copied = end;
                keep(found, piece.substr(start, end - start));
            }
        }
        begin = next;
    }
    if (copied == 0) return piece;
    return masked + piece.substr(copied);
}

// Whether a bare name or flag's neighbour piece is awaited and of what kind.
enum class Awaited {
    NOTHING,
    VALUE,        // after a name and its separator: the next piece is the value
    FLAG_VALUE,   // after a flag that ends in a secret word: a value unless another flag
    SEPARATOR,    // after a bare name: a value follows only a separator piece ("token = S")
    CREDENTIALS,  // after an authorisation's scheme: its token or parameters, unless a flag
    LIST_ITEMS,   // after a value that opens a list or an object ("[\"S\","): its items to the one that closes it
};

// How a value of a name goes on past its first piece: an authorisation is a
// scheme and its credentials ("SSWS S", "Digest a=1, b=2"), cookies a list
// ("a=1; sid=S"); the shell's PWD names the working directory ("PWD=/srv/app");
// a key's value may be a path or a word ("--signing-key key.pem"); a name
// that holds an authorisation word has a secret only in an authorisation
// ("PROXY_AUTH_HEADER=Basic S").
enum class ValueKind { PLAIN, AUTHORIZATION, COOKIE, DIRECTORY, KEY, AUTHORIZATION_IF_SCHEME };

struct Awaiting {
    Awaited what;
    ValueKind kind;
    // The quote that opened before the name and is still open after its
    // separator ("'TOKEN: '"), or '\0'.
    char openQuote = '\0';
    // LIST_ITEMS: how many lists and objects are open.
    int depth = 0;
};

// How many more lists and objects text opens than it closes, outside quoted
// strings (a secret may hold brackets).
int bracketBalance(const std::string& text) {
    int balance = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            balance += c == '[' || c == '{' ? 1 : c == ']' || c == '}' ? -1 : 0;
        }
    }
    return balance;
}

const Awaiting NOTHING_AWAITED = {Awaited::NOTHING, ValueKind::PLAIN};

ValueKind valueKindOf(const std::string& text, std::size_t begin, std::size_t end, bool archive) {
    if (namesAuthorization(text, begin, end, archive)) return ValueKind::AUTHORIZATION_IF_SCHEME;
    if (endsInKeyWordOnly(text, begin, end, archive)) return ValueKind::KEY;
    while (end > begin && upperName(text[end - 1]) == '_') --end;
    if (endsInWord(text, begin, end, "AUTHORIZATION")) return ValueKind::AUTHORIZATION;
    if (endsInWord(text, begin, end, "COOKIE") || endsInWord(text, begin, end, "COOKIES")) return ValueKind::COOKIE;
    // The shell's variable alone ("PWD", "$PWD"): "DB_PWD" and "Pwd" name passwords.
    if (text.compare(begin, end - begin, "PWD") == 0) return ValueKind::DIRECTORY;
    return ValueKind::PLAIN;
}

bool isUpperLetterIn(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return isUpperLetter(c); });
}

// Whether value is plainly a path ("/etc/ssl/server.key", "certs/app.pem"):
// steps of letters, digits and "._-+@~", none a mixed-case credential (a
// base64 key may hold '/').
bool isPlainPath(const std::string& value) {
    if (value.find('/') == std::string::npos) return false;
    for (std::size_t begin = 0; begin <= value.size();) {
        const std::size_t end = std::min(value.find('/', begin), value.size());
        const std::string step = value.substr(begin, end - begin);
        for (const char c : step) {
            if (!isNameCharacter(c) && (c == '\0' || std::strchr(".+@~", c) == nullptr)) return false;
        }
        if (util::secrets::isCredentialShaped(step) && isUpperLetterIn(step)) return false;
        begin = end + 1;
    }
    return true;
}

// The shortest value a key is taken for: API and cloud keys are longer, names
// of code often shorter ("X25519PublicKey").
constexpr std::size_t SHORTEST_KEY = 16;

// Whether a key's value (up to a connection string's next item or a blank:
// "S;EndpointSuffix=x") can only be a key: credential-shaped, SHORTEST_KEY
// long, of the characters of base64, hex and tokens ("+/=_-"), a digit among
// them, and no plain path. Words, names of code and expressions
// ("Object.keys(x)", "id_rsa", "key.pem", "exports.RFC3161") stay shown.
bool isKeyShaped(const std::string& value) {
    std::size_t end = std::min(itemEnd(value), value.size());
    const auto blank = std::find_if(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char c) { return isInnerWhiteSpace(c) || c == ' ' || c == '\t' || c == ','; });
    const std::string key(value.begin(), blank);
    bool digit = false;
    for (const char c : key) {
        if (!isNameCharacter(c) && c != '+' && c != '/' && c != '=') return false;
        digit = digit || (c >= '0' && c <= '9');
    }
    return digit && key.size() >= SHORTEST_KEY && util::secrets::isCredentialShaped(key) && !isPlainPath(key);
}

// Whether what stands as a value of kind is none: a shell reference; the
// absolute path of a working directory ("PWD=/srv/app", "\"$PWD\":/app"):
// letters, digits and "/._-+@~" only, the first a '/'; a key's value that
// may be an ordinary word or is plainly a path (the item a connection string's
// next item ends: "AccountKey=S;EndpointSuffix=x"); what no authorisation
// scheme opens under a name that merely holds an authorisation word.
bool isNoValue(const std::string& value, ValueKind kind) {
    if (util::secrets::isShellReference(value)) return true;
    const std::string bare = unquoted(value);
    if (kind == ValueKind::KEY) return !isKeyShaped(bare);
    if (kind == ValueKind::AUTHORIZATION_IF_SCHEME) {
        std::size_t end = 0;
        while (end < bare.size() && !isInnerWhiteSpace(bare[end]) && bare[end] != ' ' && bare[end] != '\t') ++end;
        return !isAuthorizationScheme(bare.substr(0, end));
    }
    if (kind != ValueKind::DIRECTORY || bare.empty() || bare[0] != '/') return false;
    for (const char c : bare) {
        if (!isNameCharacter(c) && (c == '\0' || std::strchr("/.+@~", c) == nullptr)) return false;
    }
    return true;
}

// The longest value a key or a scheme is looked at for: a longer run counts
// as a key. A long piece may hold many names, and each looks at its value.
constexpr std::size_t LONGEST_KEY = 512;
// The longest name after a connection string's ';' that ends a key's item.
constexpr std::size_t LONGEST_ITEM_NAME = 64;

bool holdsNoValueOfItsKind(const std::string& text, std::size_t begin, std::size_t end, std::size_t valueBegin,
                           bool archive) {
    const ValueKind kind = valueKindOf(text, begin, end, archive);
    if ((kind != ValueKind::KEY && kind != ValueKind::AUTHORIZATION_IF_SCHEME) || valueBegin >= text.size()) {
        return false;
    }
    std::size_t stop = valueBegin;
    while (stop < text.size() && std::strchr(" \t;&", text[stop]) == nullptr && !isInnerWhiteSpace(text[stop])) {
        if (++stop - valueBegin == LONGEST_KEY) return false;
    }
    // The next item's name and '=' ("S;EndpointSuffix="), which end a key's item.
    std::size_t look = stop + 1;
    while (look < text.size() && look - stop <= LONGEST_ITEM_NAME && isNameCharacter(text[look])) ++look;
    if (look < text.size() && text[look] == '=') ++look;
    return isNoValue(text.substr(valueBegin, std::min(look, text.size()) - valueBegin), kind);
}

// A token of HTTP's grammar: what an authorisation scheme or a parameter's name is.
bool isHttpToken(const std::string& text, std::size_t begin, std::size_t end) {
    if (begin >= end) return false;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') &&
            (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)) {
            return false;
        }
    }
    return true;
}

// What follows a hidden value of kind: an authorisation's credentials after
// its scheme; the next cookie after one that ends in ';'; after a value of
// another name, the secret after a scheme word ("token: Bearer S").
Awaiting afterValue(const std::string& value, ValueKind kind) {
    const std::string bare = unquoted(value);
    if (!bare.empty() && (bare[0] == '[' || bare[0] == '{') && bracketBalance(bare) > 0) {
        return {Awaited::LIST_ITEMS, kind, '\0', bracketBalance(bare)};
    }
    const bool authorization = kind == ValueKind::AUTHORIZATION || kind == ValueKind::AUTHORIZATION_IF_SCHEME;
    if (authorization && isHttpToken(bare, 0, bare.size())) return {Awaited::CREDENTIALS, kind};
    if (kind == ValueKind::COOKIE && !bare.empty() && bare.back() == ';') return {Awaited::VALUE, kind};
    if (kind == ValueKind::PLAIN && isAuthorizationScheme(bare)) return {Awaited::VALUE, kind};
    return NOTHING_AWAITED;
}

// The text of a piece that holds a value after its separator run, masked; the
// value kept. What piece awaits next.
Awaiting maskValueInPiece(const std::string& piece, std::size_t keepEnd, std::size_t valueBegin, ValueKind kind,
                          std::string& masked, std::vector<std::string>* found) {
    const std::string value = piece.substr(valueBegin);
    if (isNoValue(value, kind)) {
        masked += piece;
        return NOTHING_AWAITED;
    }
    masked.append(piece, 0, keepEnd);
    masked += HIDDEN_SECRET;
    keep(found, value);
    return afterValue(value, kind);
}

bool isPieceBoundary(const std::string& text, std::size_t i) {
    const char c = text[i];
    if (c == ',') return true;
    if (std::strchr(" \t\n\r\v\f", c) == nullptr || c == '\0') return false;
    return i == 0 || text[i - 1] != '\\';
}

// One piece of maskNamedSecrets, given what the piece before awaits; what this
// one awaits. listGoesOn: a ',' ends the piece (auth-params go on after one).
Awaiting maskPiece(const std::string& piece, Awaiting awaiting, bool listGoesOn, std::string& masked,
                   std::vector<std::string>* found, bool archive) {
    bool assigns = false;
    const Awaited awaited = awaiting.what;
    // A flag ends a list that its value left open ("--tokens=[S --port 80").
    if (awaited == Awaited::LIST_ITEMS && !isFlag(piece)) {
        masked += HIDDEN_SECRET;
        keep(found, piece);
        awaiting.depth += bracketBalance(piece);
        return awaiting.depth > 0 ? awaiting : NOTHING_AWAITED;
    }
    // The quote closes after the name's separator: a prompt or a label ("read -p 'TOKEN: ' TOKEN"), no value.
    if (awaited == Awaited::VALUE && awaiting.openQuote != '\0' && piece == std::string(1, awaiting.openQuote)) {
        masked += piece;
        return NOTHING_AWAITED;
    }
    if (awaited == Awaited::CREDENTIALS && !isFlag(piece)) {
        if (util::secrets::isShellReference(piece)) {
            masked += piece;
            return NOTHING_AWAITED;
        }
        masked += HIDDEN_SECRET;
        keep(found, piece);
        // An auth-param ("realm=x,") that a ',' follows: another one comes.
        const std::size_t equals = piece.find('=');
        const bool param = equals != std::string::npos && isHttpToken(piece, 0, equals);
        return param && listGoesOn ? awaiting : NOTHING_AWAITED;
    }
    // What is no value ("--signing-key key.pem") is read as any piece is.
    if ((awaited == Awaited::VALUE || (awaited == Awaited::FLAG_VALUE && !isFlag(piece))) &&
        !isNoValue(piece, awaiting.kind)) {
        masked += HIDDEN_SECRET;
        // A separator standing alone ("--password = S"): the value follows.
        if (separatorRun(piece, 0, &assigns) == piece.size()) return {Awaited::VALUE, awaiting.kind};
        // A scheme ("Bearer S") is no secret to hold.
        if (!isAuthorizationScheme(piece)) keep(found, piece);
        // A value whose blank a backslash escapes holds the next argument
        // ("--token S\\ --x=key=,S2"): what a name at its end awaits follows.
        if (piece.find('\\') != std::string::npos) {
            std::string unused;
            const Awaiting inner = maskPiece(piece, NOTHING_AWAITED, listGoesOn, unused, nullptr, archive);
            if (inner.what != Awaited::NOTHING) return inner;
        }
        return afterValue(piece, awaiting.kind);
    }
    if (awaited == Awaited::SEPARATOR) {
        const std::size_t run = separatorRun(piece, 0, &assigns);
        if (run == piece.size() && !assigns) {
            // A quote standing alone ("token \" : S"): the separator may follow.
            masked += piece;
            return awaiting;
        }
        if (run != 0 && assigns) {
            if (run == piece.size()) {
                masked += piece;
                return {Awaited::VALUE, awaiting.kind};
            }
            return maskValueInPiece(piece, run, run, awaiting.kind, masked, found);
        }
    }
    // User information first: a password may hold what reads as a name ("u:xauth:S@h").
    const std::string text = maskOraclePasswords(maskUrlPasswordsInText(piece, found), found);
    std::size_t nameBegin = 0, nameEnd = 0;
    if (!findSecretName(text, &nameBegin, &nameEnd, archive)) {
        masked += text;
        return NOTHING_AWAITED;
    }
    const ValueKind kind = valueKindOf(text, nameBegin, nameEnd, archive);
    const bool flag = text[nameBegin] == '-';
    const std::size_t run = separatorRun(text, nameEnd, &assigns);
    // The name stays, with one '=', ':' or '>' after it.
    const std::size_t keepEnd =
        nameEnd < text.size() && text[nameEnd] != '\0' && std::strchr("=:>", text[nameEnd]) != nullptr ? nameEnd + 1
                                                                                                       : nameEnd;
    if (nameEnd + run < text.size()) return maskValueInPiece(text, keepEnd, nameEnd + run, kind, masked, found);
    masked.append(text, 0, keepEnd);
    if (!assigns) {
        // Nothing but quotes after it ("--password", "\"token\""): a bare name.
        masked.append(text, keepEnd, std::string::npos);
        return {flag ? Awaited::FLAG_VALUE : Awaited::SEPARATOR, kind};
    }
    // A name that is secret only with a value of its kind keeps a separator
    // of ASCII ("case 'key':"); bytes outside it may be the value itself.
    const bool conditional = kind == ValueKind::KEY || kind == ValueKind::AUTHORIZATION_IF_SCHEME;
    const bool ascii = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(keepEnd), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (conditional && ascii) {
        masked.append(text, keepEnd, std::string::npos);
    } else if (keepEnd < text.size()) {
        masked += HIDDEN_SECRET;
    }
    const bool quoteOpen = nameBegin > 0 && (text[nameBegin - 1] == '"' || text[nameBegin - 1] == '\'') &&
                           text.find(text[nameBegin - 1], nameEnd) == std::string::npos;
    return {Awaited::VALUE, kind, quoteOpen ? text[nameBegin - 1] : '\0'};
}

// Per quote ('"', '\'', '`', '}'), the line end before which an earlier
// search found no closing quote: a later one there finds none either, and a
// long line is not searched again for each of its quotes.
struct UnclosedQuotes {
    std::size_t until[4] = {0, 0, 0, 0};
};

// The closing quote of the value that opens at text[open] ('"', '\'', '`' or
// '{'), never past a line's end: a backslash escapes the character after it
// (not in a braced value), a doubled quote ("}}" in a braced value) stands
// for one. npos where none closes.

std::size_t closingQuote(const std::string& text, std::size_t open, UnclosedQuotes& unclosed) {
    const char close = text[open] == '{' ? '}' : text[open];
    std::size_t& until = unclosed.until[close == '"' ? 0 : close == '\'' ? 1 : close == '`' ? 2 : 3];
    if (open < until) return std::string::npos;
    for (std::size_t at = open + 1; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '\n') {
            until = at;
            break;
        }
        if (text[at] == '\\' && close != '}') {
            ++at;
        } else if (text[at] == close) {
            if (at + 1 < text.size() && text[at + 1] == close) {
                ++at;
                continue;
            }
            return at;
        }
    }
    return std::string::npos;
}

// Whether a name and '=' follow at text[at], blanks before it aside.
bool startsItem(const std::string& text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t begin = at;
    while (at < text.size() && isNameCharacter(text[at])) ++at;
    return at > begin && at < text.size() && text[at] == '=';
}

// Where the value of the secret-named name text[begin, end) ends when white
// space or ',' in it would split it: a quoted or braced value after its
// separator, to its closing quote ("Password=\"w1 w2\"", "\"password\": \"w1 w2\"",
// "PWD={w1 w2}"); an item of a connection string to its ';'
// ("Server=h;Password=w1 w2;"). npos for other values, and where a quote
// before the name does not close right after it (the prompt "'Password: '").
// valueBegin receives where the value (its opening quote) begins.
std::size_t wholeValueEnd(const std::string& text, std::size_t begin, std::size_t end, std::size_t* valueBegin,
                          UnclosedQuotes& unclosed) {
    if (begin > 0 && std::strchr("\"'`", text[begin - 1]) != nullptr && text[begin - 1] != '\0' &&
        (end == text.size() || text[end] != text[begin - 1])) {
        return std::string::npos;
    }
    bool assigns = false;
    std::size_t at = end;
    for (int runs = 0; runs < 3; ++runs) {
        bool runAssigns = false;
        at += separatorRun(text, at, &runAssigns);
        assigns = assigns || runAssigns;
        if (!assigns) break;
        const std::size_t blanks = at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == blanks) break;
    }
    if (!assigns || at >= text.size()) return std::string::npos;
    const bool quoted = text[at - 1] == '"' || text[at - 1] == '\'' || text[at - 1] == '`';
    *valueBegin = at;
    // A brace opens a value right after '=' only, as in a connection string.
    const bool braced = text[at] == '{' && at == end + 1 && text[end] == '=';
    if (quoted || braced) {
        *valueBegin = quoted ? at - 1 : at;
        const std::size_t close = closingQuote(text, *valueBegin, unclosed);
        return close == std::string::npos ? close : close + 1;
    }
    if (at != end + 1 || text[end] != '=') return std::string::npos;
    const std::size_t semicolon = text.find_first_of(";=\n", at);
    if (semicolon == std::string::npos || text[semicolon] != ';') return std::string::npos;
    std::size_t before = begin;
    while (before > 0 && text[before - 1] == ' ') --before;
    const bool item = (before > 0 && text[before - 1] == ';') || semicolon + 1 == text.size() ||
                      text[semicolon + 1] == '\n' || startsItem(text, semicolon + 1);
    return item ? semicolon : std::string::npos;
}

// text with the white space and ',' inside whole values (wholeValueEnd) as
// QUOTED_BLANK...QUOTED_COMMA: the value is one piece.
std::string joinWholeValues(const std::string& text, bool archive) {
    std::string joined = text;
    UnclosedQuotes unclosed;
    for (std::size_t begin = 0; begin < text.size();) {
        if (!isNameCharacter(text[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        std::size_t valueBegin = end;
        const std::size_t valueEnd = endsInSecretWord(text, begin, end, archive)
                                         ? wholeValueEnd(text, begin, end, &valueBegin, unclosed)
                                         : std::string::npos;
        if (valueEnd == std::string::npos) {
            begin = end;
            continue;
        }
        for (std::size_t i = valueBegin; i < valueEnd; ++i) {
            const char* original = text[i] == '\0' ? nullptr : std::strchr(QUOTED_ORIGINALS, text[i]);
            if (original != nullptr) joined[i] = static_cast<char>(QUOTED_BLANK + (original - QUOTED_ORIGINALS));
        }
        begin = valueEnd;
    }
    return joined;
}

void restoreWholeValues(std::string& text) {
    for (char& c : text) {
        if (c >= QUOTED_BLANK && c <= QUOTED_COMMA) c = QUOTED_ORIGINALS[c - QUOTED_BLANK];
    }
}

std::string maskNamedSecretsIn(const std::string& original, std::vector<std::string>* found, bool archive) {
    const std::string text = joinWholeValues(original, archive);
    const std::size_t firstFound = found != nullptr ? found->size() : 0;
    std::string masked;
    Awaiting awaiting = NOTHING_AWAITED;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = begin;
        while (end < text.size() && !isPieceBoundary(text, end)) ++end;
        if (end > begin) {
            const bool listGoesOn = end < text.size() && text[end] == ',';
            awaiting = maskPiece(text.substr(begin, end - begin), awaiting, listGoesOn, masked, found, archive);
        }
        if (end < text.size()) masked += text[end];
        begin = end + 1;
    }
    restoreWholeValues(masked);
    for (std::size_t i = firstFound; found != nullptr && i < found->size(); ++i) restoreWholeValues((*found)[i]);
    return masked;
}

std::string maskSecretTextIn(const std::string& text, bool archive) {
    // URL passwords first, so that a held URL shows as "x://****@h"; then the
    // held values, before the text falls into pieces: one that holds white
    // space or ',' is hidden whole.
    std::string masked;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = begin;
        while (end < text.size() && !isPieceBoundary(text, end)) ++end;
        masked += maskUrlPasswordsInText(text.substr(begin, end - begin), nullptr);
        if (end < text.size()) masked += text[end];
        begin = end + 1;
    }
    util::secrets::redact(masked);
    return maskNamedSecretsIn(masked, nullptr, archive);
}

bool isSecretNameIn(const std::string& name, bool archive) {
    std::size_t begin = name.size();
    while (begin > 0 && isNameCharacter(name[begin - 1])) --begin;
    return endsInSecretWord(name, begin, name.size(), archive);
}

std::size_t secretLineValueStartIn(const std::string& line, bool archive) {
    static const char* const BLANKS = " \t\r\n\f\v";
    std::size_t begin = line.find_first_not_of(BLANKS);
    if (begin == std::string::npos) return std::string::npos;
    if (line[begin] == '-') ++begin;
    const std::size_t end = line.find_first_of("=: \t", begin);
    if (end == std::string::npos || end == begin || !isSecretNameIn(line.substr(begin, end - begin), archive)) {
        return std::string::npos;
    }
    std::size_t value = line.find_first_not_of(" \t", end);
    if (value != std::string::npos && (line[value] == '=' || line[value] == ':')) ++value;
    value = line.find_first_not_of(BLANKS, value);
    if (value == std::string::npos) return line.size();
    // What is no value in any text is none here ("GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)}", "PWD=/srv/app").
    std::size_t nameBegin = end;
    while (nameBegin > begin && isNameCharacter(line[nameBegin - 1])) --nameBegin;
    return isNoValue(line.substr(value), valueKindOf(line, nameBegin, end, archive)) ? std::string::npos : value;
}

std::string maskSecretLineIn(const std::string& line, bool archive) {
    const std::size_t valueStart = secretLineValueStartIn(line, archive);
    if (valueStart == std::string::npos) return maskSecretTextIn(line, archive);
    return maskSecretTextIn(line.substr(0, valueStart), archive) + (valueStart < line.size() ? HIDDEN_SECRET : "");
}

// Whether a URL's step (a path step, or a label of its host) names a hook.
bool namesHook(const std::string& step) {
    static const char* const HOOK_STEPS[] = {"hook", "hooks", "webhook", "webhooks"};
    for (const char* hook : HOOK_STEPS) {
        if (step.size() == std::strlen(hook) && std::equal(step.begin(), step.end(), hook, [](char c, char h) {
                return std::tolower(static_cast<unsigned char>(c)) == h;
            })) {
            return true;
        }
    }
    return false;
}

// Where the path a webhook's URL holds its secret in begins, in the text of
// the URL after "scheme://": after the host when a label of it names a hook
// ("hooks.slack.com/services/T0/B0/S"), else after the first path step that
// does ("discord.com/api/webhooks/1/S"); npos when none does or nothing
// follows. Steps that merely hold the word ("react-hooks", "hooks.html") name
// none.
std::size_t webhookSecretStart(const std::string& url) {
    const std::size_t hostEnd = std::min(url.find('/'), url.size());
    for (std::size_t label = 0; label < hostEnd;) {
        const std::size_t end = std::min(url.find('.', label), hostEnd);
        if (namesHook(url.substr(label, end - label))) {
            return hostEnd + 1 < url.size() ? hostEnd + 1 : std::string::npos;
        }
        label = end + 1;
    }
    for (std::size_t step = hostEnd + 1; step < url.size();) {
        const std::size_t end = std::min(url.find_first_of("/?#", step), url.size());
        if (end < url.size() && url[end] == '/' && end + 1 < url.size() && namesHook(url.substr(step, end - step))) {
            return end + 1;
        }
        if (end == url.size() || url[end] != '/') break;
        step = end + 1;
    }
    return std::string::npos;
}

// A webhook's URL holds its secret in its path: the path after the step that
// names a hook is hidden, to the URL's end.
std::string hideWebhookPaths(const std::string& line) {
    static const char* const URL_ENDS = " \t\r\"'`<>,";
    std::string out;
    std::size_t copied = 0;
    for (std::size_t begin = Configuration::findUrlStart(line, 0); begin != std::string::npos;) {
        const std::size_t start = line.find("://", begin) + 3;
        const std::size_t end = std::min(line.find_first_of(URL_ENDS, start), line.size());
        const std::size_t secret = webhookSecretStart(line.substr(start, end - start));
        if (secret != std::string::npos) {
            out.append(line, copied, start + secret - copied);
            out += HIDDEN_SECRET;
            copied = end;
        }
        begin = Configuration::findUrlStart(line, end);
    }
    if (copied == 0) return line;
    return out + line.substr(copied);
}

// Where the password of a line of a libpq password file begins
// ("db.internal:5432:app:u:S", "*:*:*:u:S"): four fields of no blanks before
// it, separated by ':' that no backslash escapes, a host of a name, address
// or '*' and a port of digits or '*'; npos for other lines ("00:11:22:33:44").
std::size_t pgpassPasswordStart(const std::string& line) {
    std::size_t field = 0;
    std::size_t fieldBegin = 0;
    bool hostNamed = false;
    bool portOnly = true;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == ' ' || c == '\t' || c == '\r') return std::string::npos;
        if (c == '\\') {
            ++at;
        } else if (c == ':') {
            if (at == fieldBegin || (field == 0 && !hostNamed) || (field == 1 && !portOnly)) return std::string::npos;
            if (++field == 4) return at + 1 < line.size() ? at + 1 : std::string::npos;
            fieldBegin = at + 1;
        } else if (field == 0) {
            hostNamed = hostNamed || isAsciiLetter(c) || c == '.' || c == '*';
        } else if (field == 1) {
            portOnly = portOnly && ((c >= '0' && c <= '9') || (c == '*' && at == fieldBegin));
        }
    }
    return std::string::npos;
}

}  // namespace

std::string maskSecretText(const std::string& text) { return maskSecretTextIn(text, false); }

std::string maskNamedSecrets(const std::string& text, std::vector<std::string>* found) {
    return maskNamedSecretsIn(text, found, false);
}

std::size_t secretLineValueStart(const std::string& line) { return secretLineValueStartIn(line, false); }

std::string maskSecretLine(const std::string& line) { return maskSecretLineIn(line, false); }

std::string maskArchiveLine(const std::string& line) {
    const std::size_t password = pgpassPasswordStart(line);
    if (password != std::string::npos) return line.substr(0, password) + HIDDEN_SECRET;
    return hideWebhookPaths(maskSecretLineIn(line, true));
}

bool isArchiveSecretName(const std::string& name) {
    std::size_t begin = name.size();
    while (begin > 0 && isNameCharacter(name[begin - 1])) --begin;
    return endsInStrongSecretWord(name, begin, name.size(), true);
}

std::string maskValue(const std::string& name, const std::string& value) {
    return isSecretName(name) ? std::string(HIDDEN_SECRET) : maskSecretText(value);
}

bool isSecretName(const std::string& name) { return isSecretNameIn(name, false); }

std::string escapedControlCharacters(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            escaped += c;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            escaped += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else {
            escaped += "\\x";
            escaped += HEX[byte >> 4];
            escaped += HEX[byte & 0xf];
        }
    }
    return escaped;
}

bool isSecretValue(const std::string& name, const std::string& value) {
    std::size_t begin = name.size();
    while (begin > 0 && isNameCharacter(name[begin - 1])) --begin;
    return isSecretName(name) && !isNoValue(value, valueKindOf(name, begin, name.size(), false));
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
        std::size_t nameBegin = 0, nameEnd = 0;
        if (run != begin && findSecretName(piece, &nameBegin, &nameEnd) && nameEnd == run) return true;
        i = end - 1;
    }
    return false;
}

}  // namespace agent
