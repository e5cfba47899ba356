// The last filter of a chain in "before" injection mode: inserts the browser
// agent tag right before the first occurrence of the configured HTML text,
// also when it began in an earlier piece: it sets a sliding marker where a
// match begins, so that a sliding fragment in front keeps those bytes back
// until the match decides. Owned by the request's chain; one thread at a time.
#pragma once

#include "technology/ws/filter/PatternHtmlInjector.h"

namespace technology {
namespace ws {
namespace filter {

class BeforeHtmlInjector : public PatternHtmlInjector {
public:
    BeforeHtmlInjector(const std::string& pattern, const std::string& tag) : PatternHtmlInjector(pattern, tag) {}

    int process(DataFragment& fragment) override;
    std::string getName() const override { return "Injector(before)"; }
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
