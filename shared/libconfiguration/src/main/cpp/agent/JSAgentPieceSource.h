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
