// The suppression configuration: rules that describe known crash stacks by
// module and function (blocks of stack calls, "..." for any frames), read anew
// for every crash, and the matching of a thread's frames against them. Built,
// used and destroyed inside one call on the main thread.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "dumpproc/unwinding/StackFrameInfo.h"
#include "dumpproc/unwinding/Thread.h"

namespace dumpproc {

class StackFrameAnalyzer {
public:
    enum class Token { EMPTY, BEGIN, END, COMMENT, STRING };
    using Rule = std::vector<StackFrameInfo>;

    // Keeps the path and loads the file; isLoaded tells whether it loaded.
    explicit StackFrameAnalyzer(std::string configPath);
    virtual ~StackFrameAnalyzer() = default;
    StackFrameAnalyzer(const StackFrameAnalyzer&) = delete;
    StackFrameAnalyzer& operator=(const StackFrameAnalyzer&) = delete;

    bool isLoaded() const { return loaded_; }
    bool configFileExists() const;
    // Whether a rule matches the frames of one thread, innermost first; false
    // when the file did not load.
    bool matches(const std::vector<StackFrameInfo>& frames) const;
    const std::vector<Rule>& rules() const { return rules_; }

    // The kind of a trimmed line: only its first character counts.
    static Token classifyLine(const std::string& line);
    static bool isValidStackCall(const std::string& line);
    // Requires: isValidStackCall(line).
    static StackFrameInfo parseStackCall(const std::string& line);
    // Valid both, and a wildcard on either side or the same module, function
    // and offset (0 is any offset).
    static bool equal(const StackFrameInfo& left, const StackFrameInfo& right);
    static bool isWildcard(const StackFrameInfo& info) { return info.module.empty() && info.function.empty(); }
    // The rule split at its wildcards into runs of consecutive entries.
    static std::vector<Rule> makeGroups(const Rule& rule);
    // Whether the groups occur in the frames in order, each beginning at or
    // after the end of the one before.
    static bool matchGroups(const std::vector<Rule>& groups, const std::vector<StackFrameInfo>& frames);

private:
    bool load(std::istream& input);
    bool handleToken(Token token, std::istream& input);
    bool parseBlock(std::istream& input);
    bool nextLine(std::istream& input, std::string& line, Token& token);
    void warn(const char* message) const;

    uint64_t lineCounter_ = 0;
    bool loaded_ = false;
    std::string configPath_;
    std::vector<Rule> rules_;
};

// The default location: the agent configuration directory, then
// "/suppressionconfig.conf".
std::string dumpproc_defaultSuppressionConfigPath();
// True when a rule of the configuration (path, or the default when empty)
// matches any of the threads.
bool dumpproc_loadSuppressionConfig(const std::vector<Thread>& threads, const std::string& configPath);

}  // namespace dumpproc
