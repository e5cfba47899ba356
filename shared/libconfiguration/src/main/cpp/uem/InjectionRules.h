// The URI-specific injection rules of one application: an ordered list of
// (request text pattern, behaviour) pairs, of which the first match decides.
// A plain value held by the application configuration; read by any thread.
#pragma once

#include <string>
#include <vector>

#include "uem/InjectionBehavior.h"
#include "util/UrlPattern.h"

namespace uem {

struct InjectionRule {
    util::UrlPattern matcher;
    InjectionBehavior behavior;
};

class InjectionRules {
public:
    void add(const util::UrlPattern& matcher, const InjectionBehavior& behavior) {
        rules_.push_back(InjectionRule{matcher, behavior});
    }
    void clear() { rules_.clear(); }
    const std::vector<InjectionRule>& getRules() const { return rules_; }
    bool isEmpty() const { return rules_.empty(); }

private:
    std::vector<InjectionRule> rules_;
};

// The behaviour of the first rule whose matcher matches the text (the
// request's path, with "?" and the query when there is one); AUTO when none.
InjectionBehavior findInjectionBehavior(const InjectionRules& rules, const std::string& text);

}  // namespace uem
