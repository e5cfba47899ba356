#include "agent/config/DirectiveFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/SecretMasking.h"
#include "util/AprPool.h"
#include "util/File.h"
#include "util/Log.h"
#include "util/SecretValues.h"
#include "util/StringTokenizer.h"

namespace agent {
namespace config {

namespace {

struct KnownDirectiveRow {
    const char* name;
    KnownDirective placement;
};

const KnownDirectiveRow KNOWN_DIRECTIVES[] = {
    {"debugbootstrap", {true, false}},      {"nobootstrap", {true, false}},     {"loglevel", {true, false}},
    {"logfilepath", {true, false}},         {"consoleloglevel", {true, false}}, {"processAgentHooking", {false, false}},
    {"customMonitoredApp", {false, false}},
};

const char* const BLANKS = " \t\r\n\f\v";

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(BLANKS);
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(BLANKS) - begin + 1);
}

std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The line as a log line may show it: a secret value hidden, the rest masked
// as any text (a mistyped key may hold a secret of its own).
std::string displayLine(const std::string& line, const std::string& key, size_t valueStart) {
    if (!isSecretValue(key, line.substr(std::min(valueStart, line.size())))) return maskSecretLine(line);
    return maskSecretText(line.substr(0, valueStart)) + HIDDEN_SECRET;
}

// The key as the line's display shows it: a held value may begin inside the
// key (the key ends at the line's first '='), where the registry, which hides
// whole values, would not find it.
std::string displayKey(const std::string& line, const std::string& key, const std::string& shownLine) {
    const std::size_t keyStart = line.find(key);
    const std::size_t keyEnd = keyStart == std::string::npos ? 0 : keyStart + key.size();
    if (keyStart == std::string::npos || shownLine.compare(0, keyEnd, line, 0, keyEnd) == 0) {
        return maskSecretLine(key);
    }
    const std::size_t hidden = shownLine.find(HIDDEN_SECRET);
    if (hidden == std::string::npos || hidden < keyStart) return HIDDEN_SECRET;
    return shownLine.substr(keyStart, hidden - keyStart) + HIDDEN_SECRET;
}

// copies: the unknown directives' lower-case copies, added for look-ups: the
// dump shows each line once, as it was written (a copy would show what its key
// holds in another case, where a held value no longer matches it).
void dumpChildren(const Directive& parent, const std::unordered_set<const Directive*>& copies,
                  const std::string& indent, util::Log& log, int level) {
    for (const Directive* child = parent.getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        if (copies.count(child) != 0) continue;
        const std::string key = child->getKey().toStdString();
        const std::string pair = key + "=" + child->getValue().toStdString();
        log.logf(level, "%s%s", indent.c_str(), displayLine(pair, key, key.size() + 1).c_str());
        dumpChildren(*child, copies, indent + "  ", log, level);
    }
}

}  // namespace

void DirectiveFile::dump(util::Log* log, int level) const {
    if (log == nullptr || !log->isEnabled(level)) return;
    dumpChildren(root_, copies_, "  ", *log, level);
}

DirectiveFile::DirectiveFile() : root_("", ""), known_(nullptr, false), currentSection_(&root_) {
    for (const KnownDirectiveRow& row : KNOWN_DIRECTIVES) {
        util::String name(row.name);
        name.toLowerCase();
        static_cast<void>(known_.put(name, row.placement));
    }
}

void DirectiveFile::parse(const std::string& path, util::Log* log) {
    util::AprPool pool;
    parseText(util::File::load(path, pool.get(), 0, MAXIMUM_FILE_SIZE), path, log);
}

void DirectiveFile::parseText(const std::string& text, const std::string& path, util::Log* log) {
    util::StringTokenizer tokens(util::String(text), util::String("\r\n"), true);
    std::vector<std::pair<std::string, int>> lines;
    int lineNumber = 1;
    while (tokens.hasMoreTokens()) {
        util::String token = tokens.nextToken();
        const char first = token.charAt(0);
        if (first == '\r' || first == '\n') {
            // Line ends come as runs ("\r\n", blank lines): each "\n" is a line.
            for (const char* at = token.c_str(); (at = std::strchr(at, '\n')) != nullptr; ++at) ++lineNumber;
            continue;
        }
        lines.emplace_back(trim(token.toStdString()), lineNumber);
    }
    // The secrets of every line are held before any line is logged, whatever it sets, in one table.
    std::vector<std::string> secrets;
    for (const auto& line : lines) {
        if (line.first.empty() || line.first[0] == '#') continue;
        const size_t secretValue = secretLineValueStart(line.first);
        if (secretValue < line.first.size()) secrets.push_back(line.first.substr(secretValue));
        static_cast<void>(maskNamedSecrets(line.first, &secrets));
    }
    util::secrets::add(secrets);
    for (const auto& line : lines) parseLine(line.first, line.second, path, log);
}

void DirectiveFile::parseLine(const std::string& line, int lineNumber, const std::string& path, util::Log* log) {
    if (line.empty() || line[0] == '#') return;
    size_t separator = line.find('=');
    if (separator == std::string::npos) separator = line.find_first_of(" \t");
    if (separator == std::string::npos) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "%s, line %d: No valid key/value pair. Skipping line '%s'",
                      path.c_str(), lineNumber, maskSecretLine(line).c_str());
        return;
    }
    std::string key = trim(line.substr(0, separator));
    if (!key.empty() && key[0] == '-') key.erase(0, 1);
    const std::string value = trim(line.substr(separator + 1));
    const std::string lowerKey = toLower(key);

    const KnownDirective* known = known_.get(util::String(lowerKey));
    if (known != nullptr) {
        Directive* parent = known->global ? &root_ : currentSection_;
        Directive* added = parent->addChild(util::String(key), util::String(value));
        if (known->opensSection) currentSection_ = added;
        return;
    }
    if (logUnknown_) {
        const std::string shownLine = displayLine(line, key, separator + 1);
        KESTROVA_LOGF(log, util::Log::LOG_FINE, "%s, line %d. Adding unknown directive '%s' (line: '%s')", path.c_str(),
                      lineNumber, displayKey(line, key, shownLine).c_str(), shownLine.c_str());
    }
    currentSection_->addChild(util::String(key), util::String(value));
    if (lowerKey != key) copies_.insert(currentSection_->addChild(util::String(lowerKey), util::String(value)));
}

}  // namespace config
}  // namespace agent
