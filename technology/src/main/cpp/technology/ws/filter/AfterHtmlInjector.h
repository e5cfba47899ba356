// The last filter of a chain in "after" injection mode: inserts the browser
// agent tag right after the first occurrence of the configured HTML text.
// Owned by the request's chain; one thread at a time.
#pragma once

#include "technology/ws/filter/PatternHtmlInjector.h"

namespace technology {
namespace ws {
namespace filter {

class AfterHtmlInjector : public PatternHtmlInjector {
public:
    AfterHtmlInjector(const std::string& pattern, const std::string& tag) : PatternHtmlInjector(pattern, tag) {}

    int process(DataFragment& fragment) override;
    std::string getName() const override { return "Injector(after)"; }
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
