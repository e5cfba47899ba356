// Where the pieces of one version of the browser agent come from: its core
// script and its feature modules, each in a normal and a debug variant.
// Implementations do not change after construction, so any thread may read a
// source while its owner keeps it; returned references live as long as the
// source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace agent {

// What the pieces of one version may inflate to together, whatever each piece
// or archive entry declares: at most MAX_TOTAL_CONTENT_SIZE bytes, and above
// RATIO_FREE_CONTENT_SIZE at most MAX_INFLATION_RATIO times the compressed
// bytes (far above what script compresses by; a bomb of spaces goes beyond).
struct JSAgentContentBounds {
    static constexpr std::uint64_t MAX_TOTAL_CONTENT_SIZE = 64u << 20;
    static constexpr std::uint64_t RATIO_FREE_CONTENT_SIZE = 1u << 20;
    static constexpr std::uint64_t MAX_INFLATION_RATIO = 100;

    // The most bytes that this many compressed bytes may inflate to.
    static std::uint64_t largestContent(std::uint64_t compressed) {
        const std::uint64_t byRatio = compressed > MAX_TOTAL_CONTENT_SIZE / MAX_INFLATION_RATIO
                                          ? MAX_TOTAL_CONTENT_SIZE
                                          : compressed * MAX_INFLATION_RATIO;
        return byRatio < RATIO_FREE_CONTENT_SIZE ? RATIO_FREE_CONTENT_SIZE : byRatio;
    }
};

class JSAgentPieceSource {
public:
    virtual ~JSAgentPieceSource() = default;

    virtual std::int64_t getVersion() const = 0;
    virtual const std::string& getCore(bool debug) const = 0;
    // Empty when there is no module with that id.
    virtual const std::string& getModule(char id, bool debug) const = 0;
    // In reading order; an id read twice is listed twice.
    virtual const std::vector<char>& getModuleIds() const = 0;
};

}  // namespace agent
