/*
 * Reads a file of stack patterns and tells whether a thread's frames match one of them. The
 * constructor does the loading: load() feeds lines to handleToken(), which passes each "{" to
 * parseBlock() to collect one rule up to its "}". matches() later splits a rule at its "..."
 * entries into groups and looks for these in order among the frames. A single malformed line fails
 * the whole load, and an analyzer that is not loaded matches nothing.
 * dumpproc_loadSuppressionConfig() ties this together for a list of threads.
 */
#include "dumpproc/unwinding/StackFrameAnalyzer.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "dumpproc/base/DumpProcLog.h"
#include "util/ConfigDirectory.h"

namespace dumpproc {

namespace {

const char WHITE_SPACE[] = " \t\n\v\f\r";
const char WILDCARD_LINE[] = "...";

std::string trim(const std::string& line) {
    size_t first = line.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos) return std::string();
    size_t last = line.find_last_not_of(WHITE_SPACE);
    return line.substr(first, last - first + 1);
}

// Empty pieces are kept, so "a!" gives "a" and "". Callers rely on this to notice a missing part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

// The offset text read as strtoull in base 16 does; false when no digit
// stands where the number begins or it does not fit in 64 bits.
bool parseOffset(const std::string& text, uint64_t& offset) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // look like a failure.
    errno = 0;
    unsigned long long value = std::strtoull(start, &end, 16);
    if (end == start || errno == ERANGE) return false;
    offset = value;
    return true;
}

// Module, function and offset of a line that is not "..."; false when it is no
// valid stack call.
bool splitStackCall(const std::string& line, StackFrameInfo& info) {
    std::vector<std::string> pieces = split(line, '!');
    // Exactly one "!" is required, with text on both sides.
    if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty()) return false;
    info.module = pieces[0];
    std::vector<std::string> call = split(pieces[1], '+');
    // "libc.so!abort+0x1c" gives the function abort and offset 28. With no "+", or more than one,
    // the whole right side is the function name and the offset is 0, which equal() takes as any
    // offset.
    if (call.size() != 2) {
        info.function = pieces[1];
        info.offset = 0;
    } else {
        if (call[0].empty() || call[1].empty()) return false;
        info.function = call[0];
        if (!parseOffset(call[1], info.offset)) return false;
    }
    // Set last, because a failure above can leave module and function already filled in.
    info.valid = true;
    return true;
}

}  // namespace

StackFrameAnalyzer::StackFrameAnalyzer(std::string configPath) : configPath_(std::move(configPath)) {
    std::ifstream input(configPath_);
    // Rules read before an error stay in rules_, but loaded_ is then false and matches() does not
    // look at them.
    loaded_ = input.is_open() && load(input);
}

// Opens the file again, which lets a caller tell a missing file from one that failed to load.
bool StackFrameAnalyzer::configFileExists() const {
    std::ifstream input(configPath_);
    return input.is_open();
}

// Looks at the first character alone, so the line must be trimmed already. Text after a brace on
// the same line is not examined.
StackFrameAnalyzer::Token StackFrameAnalyzer::classifyLine(const std::string& line) {
    if (line.empty()) return Token::EMPTY;
    switch (line[0]) {
        case '{':
            return Token::BEGIN;
        case '}':
            return Token::END;
        case '#':
            return Token::COMMENT;
        default:
            return Token::STRING;
    }
}

bool StackFrameAnalyzer::isValidStackCall(const std::string& line) {
    if (line == WILDCARD_LINE) return true;
    StackFrameInfo info;
    return splitStackCall(line, info);
}

StackFrameInfo StackFrameAnalyzer::parseStackCall(const std::string& line) {
    StackFrameInfo info;
    info.valid = true;
    if (line == WILDCARD_LINE) return info;
    // Resetting drops the parts that a failed split has filled in, along with the valid flag set
    // above.
    if (!splitStackCall(line, info)) info = StackFrameInfo();
    return info;
}

bool StackFrameAnalyzer::equal(const StackFrameInfo& left, const StackFrameInfo& right) {
    // Comes before the wildcard test, so an invalid entry does not match even "...".
    if (!left.valid || !right.valid) return false;
    if (isWildcard(left) || isWildcard(right)) return true;
    return left.module == right.module && left.function == right.function &&
           (left.offset == 0 || right.offset == 0 || left.offset == right.offset);
}

void StackFrameAnalyzer::warn(const char* message) const {
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "%s(%lu): %s", configPath_.c_str(),
                 static_cast<unsigned long>(lineCounter_), message);
}

bool StackFrameAnalyzer::nextLine(std::istream& input, std::string& line, Token& token) {
    if (!std::getline(input, line)) return false;
    // Counted before the line is handled, so that warn() names the line just read.
    ++lineCounter_;
    line = trim(line);
    token = classifyLine(line);
    return true;
}

bool StackFrameAnalyzer::load(std::istream& input) {
    std::string line;
    Token token;
    while (nextLine(input, line, token)) {
        if (!handleToken(token, input)) return false;
    }
    // A file with no blocks loads successfully and has no rules.
    return true;
}

bool StackFrameAnalyzer::handleToken(Token token, std::istream& input) {
    switch (token) {
        case Token::BEGIN:
            return parseBlock(input);
        case Token::COMMENT:
        case Token::EMPTY:
            return true;
        case Token::STRING:
            warn("Unexpected string. Perhaps missed BEGIN");
            return false;
        case Token::END:
            warn("Unexpected close-block token. Perhaps missed BEGIN");
            return false;
    }
    return false;
}

bool StackFrameAnalyzer::parseBlock(std::istream& input) {
    // The rule is added up front and filled in place, so the exits below have to remove it when it
    // must not stay.
    rules_.emplace_back();
    std::string line;
    Token token;
    for (;;) {
        if (!nextLine(input, line, token)) {
            warn("End of file reached. Missed END token");
            if (rules_.back().empty()) rules_.pop_back();
            return false;
        }
        switch (token) {
            case Token::BEGIN:
                rules_.pop_back();
                return false;
            case Token::COMMENT:
            case Token::EMPTY:
                break;
            case Token::STRING: {
                if (!isValidStackCall(line)) {
                    warn("Invalid stack call format");
                    rules_.pop_back();
                    return false;
                }
                StackFrameInfo info = parseStackCall(line);
                // Leading "..." lines have no effect.
                if (!(isWildcard(info) && rules_.back().empty())) rules_.back().push_back(std::move(info));
                break;
            }
            case Token::END: {
                Rule& rule = rules_.back();
                while (!rule.empty() && isWildcard(rule.back())) rule.pop_back();
                // An empty rule must not remain: it has no groups, and matchGroups() returns true
                // for none, so it would match every thread.
                if (rule.empty()) rules_.pop_back();
                return true;
            }
        }
    }
}

// Cuts a rule at its wildcards into runs of frames that must be adjacent: A, B, "...", C becomes
// [A, B] and [C].
std::vector<StackFrameAnalyzer::Rule> StackFrameAnalyzer::makeGroups(const Rule& rule) {
    std::vector<Rule> groups(1);
    for (const StackFrameInfo& entry : rule) {
        if (isWildcard(entry)) {
            groups.emplace_back();
        } else {
            groups.back().push_back(entry);
        }
    }
    while (!groups.empty() && groups.back().empty()) groups.pop_back();
    return groups;
}

// With groups [A, B] and [C] and frames X, A, B, Y, C, the first group matches at 1, the search
// goes on from 3, and C is found at 4. The first group may start at any frame, and frames after
// the last group are ignored.
bool StackFrameAnalyzer::matchGroups(const std::vector<Rule>& groups, const std::vector<StackFrameInfo>& frames) {
    // Only the earliest counted occurrence of a group matters for the next:
    // every later group may begin at or after its end.
    size_t earliestStart = 0;
    for (const Rule& group : groups) {
        if (group.size() > frames.size()) return false;
        bool found = false;
        for (size_t position = earliestStart; position + group.size() <= frames.size(); ++position) {
            bool equalRun = true;
            for (size_t index = 0; index < group.size() && equalRun; ++index) {
                equalRun = equal(group[index], frames[position + index]);
            }
            if (equalRun) {
                earliestStart = position + group.size();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool StackFrameAnalyzer::matches(const std::vector<StackFrameInfo>& frames) const {
    if (!loaded_) return false;
    for (const Rule& rule : rules_) {
        // One matching rule is enough; the order of the rules does not change the result.
        if (matchGroups(makeGroups(rule), frames)) return true;
    }
    return false;
}

std::string dumpproc_defaultSuppressionConfigPath() {
    return std::string(util::getAgentConfigDirectory()) + "/suppressionconfig.conf";
}

// Returns whether some thread matches a rule, not whether the file could be loaded: a missing or
// malformed file also gives false. The file is read anew on each call.
bool dumpproc_loadSuppressionConfig(const std::vector<Thread>& threads, const std::string& configPath) {
    const std::string path = configPath.empty() ? dumpproc_defaultSuppressionConfigPath() : configPath;
    StackFrameAnalyzer analyzer(path);
    if (!analyzer.isLoaded()) {
        // A missing file is passed over silently; only one that exists but did not load is
        // reported.
        if (analyzer.configFileExists()) {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Wrong suppression config file: %s", path.c_str());
        }
        return false;
    }
    for (const Thread& thread : threads) {
        if (analyzer.matches(thread.getStackFrameInfos())) return true;
    }
    return false;
}

}  // namespace dumpproc
