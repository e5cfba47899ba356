#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "util/SecretValues.h"

namespace agent {

namespace {

// Whether line opens or closes a PEM private-key block ("-----BEGIN RSA PRIVATE KEY-----").
bool isPrivateKeyBoundary(const std::string& line, const char* which) {
    const std::size_t begin = line.find(std::string("-----") + which + " ");
    if (begin == std::string::npos) return false;
    const std::size_t key = line.find("PRIVATE KEY-----", begin);
    return key != std::string::npos;
}

// The widths base64 encoders wrap their lines at, PEM's and MIME's: a base64
// line of one of them is hidden wherever it stands (a key's body without its
// BEGIN line, a key or certificate in a YAML block, a MIME-encoded secret).
constexpr std::size_t PEM_LINE_WIDTH = 64;
constexpr std::size_t MIME_LINE_WIDTH = 76;

std::size_t indentation(const std::string& line) {
    std::size_t end = 0;
    while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
    return end;
}

// Where a line's text ends: before trailing blanks and a carriage return.
std::size_t textEnd(const std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
    return end;
}

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Whether a line's text is a base64 body line: base64 characters and at most
// two '=' of padding, PEM_LINE_WIDTH or MIME_LINE_WIDTH of them (fullWidth),
// else at most that many (a body's last line).
bool isBase64Line(const std::string& line, bool fullWidth) {
    const std::size_t begin = indentation(line);
    const std::size_t end = textEnd(line);
    const std::size_t width = end > begin ? end - begin : 0;
    if (width == 0 || width > MIME_LINE_WIDTH) return false;
    if (fullWidth && width != PEM_LINE_WIDTH && width != MIME_LINE_WIDTH) return false;
    std::size_t padding = end;
    while (padding > begin && end - padding < 2 && line[padding - 1] == '=') --padding;
    for (std::size_t i = begin; i < padding; ++i) {
        const char c = line[i];
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '+' && c != '/') return false;
    }
    return padding > begin;
}

// Where the value of a secret-named key stands when the key's own line leaves
// it out: on the lines below ("password:" in YAML, "\"password\":" in
// pretty-printed JSON) or in the block below ("password: |", "key: >-", a
// JSON array: "\"tokens\": [").
enum class ValueBelow { NONE, NEXT_LINES, BLOCK };

ValueBelow secretValueBelow(const std::string& line) {
    std::size_t end = textEnd(line);
    bool block = false;
    if (end > 0 && line[end - 1] == '[') {
        block = true;
        --end;
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    }
    std::size_t marker = end;
    while (marker > 0 && (line[marker - 1] == '+' || line[marker - 1] == '-' ||
                          (line[marker - 1] >= '0' && line[marker - 1] <= '9'))) {
        --marker;
    }
    if (!block && marker > 0 && (line[marker - 1] == '|' || line[marker - 1] == '>')) {
        block = true;
        end = marker - 1;
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    }
    if (end == 0 || line[end - 1] != ':') return ValueBelow::NONE;
    std::size_t keyEnd = end - 1;
    while (keyEnd > 0 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t')) --keyEnd;
    // A list item's dash, or what opens or separates JSON members, may stand before the key.
    std::size_t keyBegin = 0;
    while (keyBegin < keyEnd && std::strchr(" \t-{[,", line[keyBegin]) != nullptr) ++keyBegin;
    if (keyEnd - keyBegin >= 2 && (line[keyBegin] == '"' || line[keyBegin] == '\'') &&
        line[keyEnd - 1] == line[keyBegin]) {
        ++keyBegin;
        --keyEnd;
    }
    if (keyBegin >= keyEnd) return ValueBelow::NONE;
    for (std::size_t i = keyBegin; i < keyEnd; ++i) {
        if (!isKeyCharacter(line[i])) return ValueBelow::NONE;
    }
    if (!isArchiveSecretName(line.substr(keyBegin, keyEnd - keyBegin))) return ValueBelow::NONE;
    return block ? ValueBelow::BLOCK : ValueBelow::NEXT_LINES;
}

// Where the ':' of a line that is a member of a mapping stands ("name: value",
// "\"name\": value", "- name:"), or npos: the line is no value of its own.
std::size_t mappingEntryColon(const std::string& line) {
    std::size_t i = indentation(line);
    if (i + 1 < line.size() && line[i] == '-' && (line[i + 1] == ' ' || line[i + 1] == '\t')) {
        i += 2;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    }
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
        const std::size_t close = line.find(line[i], i + 1);
        if (close == std::string::npos) return std::string::npos;
        i = close + 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        return i < line.size() && line[i] == ':' ? i : std::string::npos;
    }
    const std::size_t begin = i;
    while (i < line.size() && isKeyCharacter(line[i])) ++i;
    const bool entry = i > begin && i < line.size() && line[i] == ':' &&
                       (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t' || line[i + 1] == '\r');
    return entry ? i : std::string::npos;
}

// Whether a value of a settings file is a number, a truth value or null: no
// secret, whatever names it ("enabled: true" below "auth:").
bool isPlainScalar(const std::string& value) {
    static const char* const SCALARS[] = {"true", "false", "null", "yes", "no", "on", "off", "~"};
    std::string bare = value;
    if (!bare.empty() && bare.back() == ',') bare.pop_back();
    if (bare.size() >= 2 && (bare[0] == '"' || bare[0] == '\'') && bare.back() == bare[0]) {
        bare = bare.substr(1, bare.size() - 2);
    }
    if (!bare.empty() && bare.find_first_not_of("0123456789.-+") == std::string::npos) return true;
    for (const char* scalar : SCALARS) {
        if (bare.size() == std::strlen(scalar) && std::equal(bare.begin(), bare.end(), scalar, [](char c, char s) {
                return std::tolower(static_cast<unsigned char>(c)) == s;
            })) {
            return true;
        }
    }
    return false;
}

// An entry below a secret-named mapping with its value hidden ("  stripe: <hidden>"),
// its name, carriage return and a value that is none (nothing, a plain scalar) kept.
std::string entryWithValueHidden(const std::string& line, std::size_t colon) {
    const std::size_t end = textEnd(line);
    std::size_t value = colon + 1;
    while (value < end && (line[value] == ' ' || line[value] == '\t')) ++value;
    if (value >= end || isPlainScalar(line.substr(value, end - value))) return maskArchiveLine(line);
    std::string kept = line.substr(0, value);
    util::secrets::redact(kept);
    kept += HIDDEN_SECRET;
    if (line.back() == '\r') kept += '\r';
    return kept;
}

// The line with its text hidden, its indentation and carriage return kept.
std::string hiddenLine(const std::string& line) {
    std::string hidden = line.substr(0, indentation(line)) + HIDDEN_SECRET;
    if (!line.empty() && line.back() == '\r') hidden += '\r';
    return hidden;
}

// Reads a configuration file's lines in order for the values that stand below
// their secret-named key and for base64 bodies; one per file, one thread.
class ValuesBelowKeys {
public:
    // Appends to out what the archive keeps of the line and returns true when
    // the line is such a value (hidden) or such a key (kept; the line names
    // no value to hide); else false, and the line is the line masker's.
    bool mask(const std::string& line, std::string& out) {
        bool hide = false;
        if (textEnd(line) > indentation(line)) {
            if (below_ != ValueBelow::NONE) {
                // A block's lines are those indented deeper than its key; a value
                // below its key stands deeper too, or as JSON's quoted text anywhere.
                const bool deeper = indentation(line) > keyIndentation_;
                const bool quoted = line[indentation(line)] == '"' || line[indentation(line)] == '\'';
                const std::size_t colon = mappingEntryColon(line);
                // An entry below a secret-named mapping: its value is a secret, whatever its own name.
                if (below_ == ValueBelow::NEXT_LINES && colon != std::string::npos && deeper) {
                    firstValueLine_ = false;
                    inBase64Body_ = false;
                    out += entryWithValueHidden(line, colon);
                    return true;
                }
                hide = below_ == ValueBelow::BLOCK
                           ? deeper
                           : colon == std::string::npos && (deeper || (firstValueLine_ && quoted));
                if (!hide) below_ = ValueBelow::NONE;
                firstValueLine_ = false;
            }
            const bool fullBase64 = !hide && isBase64Line(line, true);
            hide = hide || fullBase64 || (inBase64Body_ && isBase64Line(line, false));
            inBase64Body_ = fullBase64;
        } else {
            inBase64Body_ = false;
        }
        if (hide) {
            out += hiddenLine(line);
            return true;
        }
        const ValueBelow value = secretValueBelow(line);
        if (value == ValueBelow::NONE) return false;
        std::string key = line;
        util::secrets::redact(key);
        out += key;
        below_ = value;
        keyIndentation_ = indentation(line);
        firstValueLine_ = true;
        return true;
    }

private:
    // Where the value of the secret-named key above stands, and that key's indentation.
    ValueBelow below_ = ValueBelow::NONE;
    std::size_t keyIndentation_ = 0;
    bool firstValueLine_ = false;
    // The line above was a hidden base64 line of full width.
    bool inBase64Body_ = false;
};

std::string maskLogLines(const std::string& text) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += maskArchiveLine(text.substr(start, end - start));
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string maskSettingsLines(const std::string& text) {
    std::string out;
    bool inPrivateKey = false;
    ValuesBelowKeys valuesBelowKeys;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool newline = end != std::string::npos;
        if (!newline) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!inPrivateKey && isPrivateKeyBoundary(line, "BEGIN")) {
            // The whole block, from its first line to its last, is one hidden line.
            inPrivateKey = true;
            out += HIDDEN_SECRET;
            if (newline) out += '\n';
        }
        if (!inPrivateKey && valuesBelowKeys.mask(line, out)) {
            if (newline) out += '\n';
            start = end + 1;
            continue;
        }
        if (inPrivateKey) {
            if (isPrivateKeyBoundary(line, "END")) inPrivateKey = false;
        } else {
            out += maskArchiveLine(line);
            if (newline) out += '\n';
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string maskArchiveFile(const std::string& text, ArchiveFile kind) {
    // Held values first, over the whole text: one that holds a line end ("w1\nw2") spans lines.
    std::string redacted = text;
    util::secrets::redact(redacted);
    return kind == ArchiveFile::SETTINGS ? maskSettingsLines(redacted) : maskLogLines(redacted);
}

}  // namespace agent
