// Texts for log lines, properties and messages with their secrets masked:
// the value of a secret-looking name hidden, passwords of URLs as "****".
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace agent {

// What stands in a log line for a hidden value.
extern const char* const HIDDEN_SECRET;

// Text of any form as a log line, property or message may show it: a command
// line, an option text, an environment entry, an option value. It falls into
// pieces at ASCII white space that no backslash escapes and at ','. A
// secret-named name is a whole run of letters, digits, '_' and '-' that ends
// in a secret word (tenanttoken, --api-key, DB_PASSWORD, client_secret, auth,
// ...; case and '-'/'_' do not matter; pwd, pass and key only as words of
// their own: Pwd, SMTP_PASS, smtpPass, AccountKey, AZURE_STORAGE_KEY; a key's
// value only where it can only be a key, not a path, word or name of code:
// "--signing-key key.pem"), or holds auth or authorization as a word of its
// own where an authorisation scheme follows ("PROXY_AUTH_HEADER=Basic S"), or
// is a query's signature ("?sig=S", "&X-Amz-Signature=S"), and is followed
// by the end of its piece or a separator ('=', ':', their escapes and
// encodings, look-alikes outside ASCII, quotes): never one inside a longer
// name ("--auth-port",
// "auth-service"), before '/', '.' or other punctuation ("tokenizer.js",
// "token)}") or a step of a path ("/var/log/auth") unless it assigns there
// ("/tenanttoken=S"). Its value is "<hidden>": what follows the separator in
// its piece; where the piece ends after the name or the separator, the next
// piece, when the name is a flag ("--password S", not "--no-auth --port") or
// a separator piece stands between ("token = S"); a value that opens a list
// ("[\"S\",") runs to the piece that closes it. A bare name hides no
// neighbour ("--features tokens --profile"); a shell reference ("$NAME",
// "${...}", "$(...)") is no value, nor is a quote that opened before the name
// and closes alone after its separator (the prompt "read -p 'TOKEN: ' TOKEN"),
// nor an absolute path after the shell's PWD (the working directory; "DB_PWD"
// names a password). A quoted value, a braced one right after '='
// ("PWD={S}") and a connection string's item
// ("Server=h;Password=w1 w2;") are one piece up to their end, white space and
// ',' inside them included. The password of an Oracle descriptor
// ("jdbc:oracle:thin:user/S@host") is "****".
// User information of URLs (only after "scheme://") is "****" where it holds
// a password (which may hold "://"). Last, every secret value the agent holds
// is hidden wherever it stands (util::secrets::redact).
std::string maskSecretText(const std::string& text);

// maskSecretText without the agent's registered values: the name rules only.
// found, when not null, receives each value hidden (as it stands, unquoted, a
// quoted one also with its escapes resolved: "w1 \"w2\"" also as w1 "w2", a
// list's element bare, and up to another item that follows it: "S" of
// "S;port=1").
std::string maskNamedSecrets(const std::string& text, std::vector<std::string>* found = nullptr);

// Where the value begins in a line of a settings file (a directive file, a
// properties file) whose first word (up to '=', ':' or a blank, leading
// blanks and a '-' aside) is secret-named ("tenanttoken S", "-token=S",
// "Password: S"), whatever separates them; npos for other lines and where
// what follows is no value of the name (a shell reference, the working
// directory, a key's path or word).
std::size_t secretLineValueStart(const std::string& line);

// A line of a settings file as a log line may show it: the value after a
// secret-named first word hidden, the rest masked as maskSecretText masks any
// text.
std::string maskSecretLine(const std::string& line);

// A line of a file in the support archive: as maskSecretLine masks it, where
// names that end in a key word a reader would call secret (SECRET_KEY,
// SECRET_KEY_BASE, ENCRYPTION_KEY, SIGNING_KEY, MASTER_KEY, HMAC_KEY; with or
// without '_', any case) are secret-named too, the path of a webhook's URL
// after the step that names a hook is hidden ("https://hooks.slack.com/<hidden>"),
// and so is the password of a libpq password file's line ("h:5432:db:u:<hidden>").
std::string maskArchiveLine(const std::string& line);

// What a file of the support archive holds: log lines, or settings.
enum class ArchiveFile { LOG, SETTINGS };

// A file's text as the support archive keeps it, each line masked as
// maskArchiveLine masks it. In settings besides: a PEM private-key block is
// one "<hidden>" line; the lines of a value that stands below its
// secret-named key (YAML's "password:" and block markers '|' and '>',
// pretty-printed JSON, a JSON array: "\"tokens\": [") are "<hidden>" each,
// indentation kept, and so are the values of the entries below a
// secret-named mapping ("secrets:" then "  stripe: S"; numbers, true, false
// and null aside); base64 lines of PEM's or MIME's width, 64 or 76
// characters (and the shorter line that ends such a body), are "<hidden>".
std::string maskArchiveFile(const std::string& text, ArchiveFile kind);

// The value of a name as a log line may show it: hidden when the name is
// secret-named (ends in a secret word), else masked as maskSecretText masks it.
std::string maskValue(const std::string& name, const std::string& value);

// Whether name (a variable's, an option's, a query parameter's) ends in a
// secret word: its values are secrets.
bool isSecretName(const std::string& name);

// text as a log line writes it: each control character escaped ("\\t", "\\n",
// "\\r", "\\x1b"), so a value cannot break or forge a line.
std::string escapedControlCharacters(const std::string& text);

// Whether value, as the value of name (a variable's, an option's), is a
// secret: name is secret-named, and value no shell reference nor the
// working directory that a PWD names ("PWD=/srv/app").
bool isSecretValue(const std::string& name, const std::string& value);

// Whether the values that stand below name in a settings file are secrets:
// it ends in a secret word as maskArchiveLine reads names (a mere key word
// aside: "keys:" maps names to anything).
bool isArchiveSecretName(const std::string& name);

// Whether an option value holds a second item: a secret-named name with a
// value after it ("T tenanttoken:S", "T --tenanttoken S", "x=token=S") or URL
// user information (what maskNamedSecrets would change), or white space, ','
// or ';' followed by a secret-named name ("T;tenanttoken", its value cut off).
bool holdsSecretItem(const std::string& value);

}  // namespace agent
