// The common part of the before and after injectors: the last filter of a
// chain that inserts the browser agent tag next to the first occurrence of a
// configured HTML text (white space runs match one space). Inserts at most
// one tag: after the insertion every call answers INJECTED at once, since a
// second tag would load the browser agent twice. Owned by the request's
// chain; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/PatternMatcher.h"

namespace technology {
namespace ws {
namespace filter {

class PatternHtmlInjector : public DataStreamFilter {
public:
    bool isInjected() const override { return injected_; }

protected:
    // Injectors read the body in blocks of this many bytes.
    static constexpr int64_t readBlockSize = 1024;

    PatternHtmlInjector(const std::string& pattern, const std::string& tag);

    PatternMatcher matcher_;
    std::string tag_;
    bool injected_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
